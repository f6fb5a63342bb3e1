// PixiJS 7 or 8 draws a json-hash output folder: Assets.load of the first
// page's file, which links the others through related_multi_packs.
import path from 'node:path';
import { expectedFrames, drawAndCompare, filesWith, naming } from '../harness.mjs';
import { expectedAnimations } from '../animations.mjs';

// The animations of the sheets (one per page, each listing its own frames):
// together they hold every expected animation's frames, each sheet's in play order.
function checkAnimations(sheets, want) {
    const problems = [];
    for (const [anim, names] of Object.entries(want)) {
        const parts = sheets.map((s) => s[anim]).filter(Boolean);
        const got = parts.flat();
        const inOrder = parts.every((p) => p.every((n, i) => i === 0 || names.indexOf(p[i - 1]) < names.indexOf(n)));
        if (!inOrder || got.length !== names.length || !names.every((n) => got.includes(n))) {
            problems.push(`animation ${anim}: ${JSON.stringify(parts)} want ${JSON.stringify(names)}`);
        }
    }
    for (const s of sheets) for (const anim of Object.keys(s)) if (!want[anim]) problems.push(`unexpected animation ${anim}`);
    return problems;
}

// `pivot`: the --pivot the atlas was packed with; the frames are then drawn
// with no anchor set, so PixiJS must place them by the anchor it read.
// `nineSlice` ({ frames from nineSliceFrames }) draws NineSliceSprites instead.
// With `whole`, each animation must also play all its frames, in order, from
// one of the sheets the first one loads (itself or a linked one).
export async function drawWithPixi(ctx, sprites, out, version, options, { pivot = null, nineSlice = null, whole = false } = {}) {
    const frames = nineSlice ? nineSlice.frames : expectedFrames(sprites, options);
    const [first] = filesWith(out, '.json');
    const scene = { renderer: 'webgl', sheets: [ctx.workUrl(first)], pivot, nineSlice: !!nineSlice };
    let animations = [], played = [];
    const problems = await drawAndCompare(ctx, `pixi${version}`, frames, scene, path.join(out, `drawn-pixi${version}.png`),
                                          (result) => { animations = result.animations; played = result.played; });
    if (nineSlice) return problems;
    const want = expectedAnimations(frames.map((f) => f.name), naming(options).animations);
    if (whole) {
        for (const [anim, names] of Object.entries(want)) {
            if (!played.some((s) => JSON.stringify(s[anim]) === JSON.stringify(names))) {
                problems.push(`animation ${anim}: played ${JSON.stringify(played.map((s) => s[anim] ?? null))}, want ${JSON.stringify(names)} from one sheet`);
            }
        }
    }
    return [...problems, ...checkAnimations(animations, want)];
}
