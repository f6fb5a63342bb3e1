// The Spine runtime draws a .atlas output folder (see pages/spine.js).
import path from 'node:path';
import { expectedFrames, drawAndCompare } from '../harness.mjs';
import { expectedAnimations, splitNumber } from '../animations.mjs';

// Each frame's region: an animation's frames share its name and carry their number as index.
function spineFrames(sprites, options) {
    const frames = expectedFrames(sprites, options);
    const animations = options.includes('--no-animations') ? {} : expectedAnimations(frames.map((f) => f.name));
    return frames.map((f) => {
        const anim = Object.keys(animations).find((stem) => animations[stem].includes(f.name));
        return { ...f, lookup: anim ? { region: anim, index: splitNumber(f.name).number } : { region: f.name, index: null } };
    });
}

export function drawWithSpine(ctx, sprites, out, options) {
    return drawAndCompare(ctx, 'spine', spineFrames(sprites, options), { renderer: 'canvas', atlas: ctx.workUrl(path.join(out, 'atlas.atlas')) },
                          path.join(out, 'drawn-spine.png'));
}
