// PixiJS 7 or 8 draws a json-hash output folder: Assets.load of the first
// page's file, which links the others through related_multi_packs.
import path from 'node:path';
import { expectedFrames, drawAndCompare, filesWith } from '../harness.mjs';
import { expectedAnimations } from '../animations.mjs';

export function drawWithPixi(ctx, sprites, out, version, options, { animations = false } = {}) {
    const frames = expectedFrames(sprites, options);
    const [first] = filesWith(out, '.json');
    const scene = { renderer: 'webgl', sheets: [ctx.workUrl(first)] };
    if (animations) scene.animations = expectedAnimations(frames.map((f) => f.name));
    return drawAndCompare(ctx, `pixi${version}`, frames, scene, path.join(out, `drawn-pixi${version}.png`));
}
