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
export async function drawWithSpine(ctx, sprites, out, options, { split = null } = {}) {
    let fields = {};
    const problems = await drawAndCompare(ctx, 'spine', spineFrames(sprites, options),
                                          { renderer: 'canvas', atlas: ctx.workUrl(path.join(out, 'atlas.atlas')) },
                                          path.join(out, 'drawn-spine.png'), (r) => { fields = r.fields || {}; });
    if (split) {
        for (const [name, f] of Object.entries(fields)) {
            if (JSON.stringify(f.split) !== JSON.stringify(split)) problems.push(`${name}: split ${f.split}, want ${split}`);
        }
    }
    return problems;
}
