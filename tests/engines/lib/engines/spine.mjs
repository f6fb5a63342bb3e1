// The Spine runtime draws a .atlas output folder (see pages/spine.js).
import path from 'node:path';
import { expectedFrames, drawAndCompare, naming } from '../harness.mjs';
import { expectedAnimations, splitNumber } from '../animations.mjs';

// Each frame's region: an animation's frames share its name and carry their number as index.
function spineFrames(sprites, options) {
    const frames = expectedFrames(sprites, options);
    const rule = naming(options).animations;
    const animations = expectedAnimations(frames.map((f) => f.name), rule);
    return frames.map((f) => {
        const anim = Object.keys(animations).find((stem) => animations[stem].includes(f.name));
        return { ...f, lookup: anim ? { region: anim, index: splitNumber(f.name, rule).number } : { region: f.name, index: null } };
    });
}

// `split`: the nine-slice insets every region must carry, [left, right, top, bottom].
// `renderer`: 'canvas' (spine-canvas) or 'webgl' (spine-webgl).
export async function drawWithSpine(ctx, sprites, out, options, { split = null, renderer = 'canvas' } = {}) {
    let fields = {};
    const problems = await drawAndCompare(ctx, renderer === 'webgl' ? 'spine-webgl' : 'spine', spineFrames(sprites, options),
                                          { renderer, atlas: ctx.workUrl(path.join(out, 'atlas.atlas')) },
                                          path.join(out, `drawn-spine-${renderer}.png`), (r) => { fields = r.fields || {}; });
    if (split) {
        for (const [name, f] of Object.entries(fields)) {
            if (JSON.stringify(f.split) !== JSON.stringify(split)) problems.push(`${name}: split ${f.split}, want ${split}`);
        }
    }
    return problems;
}

// How an editor-exported skeleton refers to the frame named `name` (its image
// path without extension) among `names`: by path, or, for a sequence's frame
// "base_NN", by the sequence (base path, first number, count, digits) with
// that frame shown in the setup pose.
function skeletonLookup(name, names) {
    const m = /^(.*_)(\d+)$/.exec(name);
    if (!m) return { path: name, sequence: null };
    const numbers = names.map((n) => /^(.*_)(\d+)$/.exec(n)).filter((k) => k && k[1] === m[1]).map((k) => Number(k[2]));
    const start = Math.min(...numbers);
    return { path: m[1], sequence: { count: Math.max(...numbers) - start + 1, start, digits: m[2].length, setup: Number(m[2]) - start } };
}

// Draws `frames` ([{ name, expected }], names as the tool gave them) as the
// attachments of a skeleton the Spine editor exported, loaded at `scale`
// against `atlasFile`.
export function drawSkeletonWithSpine(ctx, frames, atlasFile, scale, dump) {
    const items = frames.map((f) => ({ ...f, lookup: skeletonLookup(f.name, frames.map((g) => g.name)) }));
    return drawAndCompare(ctx, 'spine', items,
                          { entry: 'drawSkeletonScene', renderer: 'canvas', atlas: ctx.workUrl(atlasFile), scale }, dump);
}
