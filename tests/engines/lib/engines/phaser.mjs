// Phaser 3 draws an output folder: json-hash and json-array through
// load.atlas (one atlas per page file), phaser3 through load.multiatlas,
// starling through load.atlasXML (one per page file).
import fs from 'node:fs';
import path from 'node:path';
import { expectedFrames, drawAndCompare, filesWith, readJson } from '../harness.mjs';

function atlases(ctx, out, format) {
    if (format === 'phaser3') {
        const [data] = filesWith(out, '.json');
        return [{ key: 'atlas', loader: 'multiatlas', data: ctx.workUrl(data), path: ctx.workUrl(out) + '/' }];
    }
    if (format === 'starling') {
        return filesWith(out, '.xml').map((xml, i) => {
            const imagePath = /imagePath="([^"]*)"/.exec(fs.readFileSync(xml, 'utf8'))[1];
            return { key: `page${i}`, loader: 'atlasXML', data: ctx.workUrl(xml), image: ctx.workUrl(path.join(out, imagePath)) };
        });
    }
    return filesWith(out, '.json').map((data, i) => ({
        key: `page${i}`, loader: 'atlas', data: ctx.workUrl(data), image: ctx.workUrl(path.join(out, readJson(data).meta.image)),
    }));
}

// The problems with every frame of `out` (packed from `sprites` with
// `options`, format `format`) drawn by Phaser's `renderer` ('webgl' or 'canvas').
// With `pivot` (the --pivot it was packed with) the frames are drawn with no
// origin set, so Phaser must place them by the pivot it read.
// `nineSlice` ({ frames from nineSliceFrames }) draws NineSlice objects instead.
export function drawWithPhaser(ctx, sprites, out, format, options, renderer, { pivot = null, nineSlice = null } = {}) {
    const frames = nineSlice ? nineSlice.frames : expectedFrames(sprites, options);
    return drawAndCompare(ctx, 'phaser', frames, { renderer, atlases: atlases(ctx, out, format), pivot, nineSlice: !!nineSlice },
                          path.join(out, `drawn-phaser-${renderer}.png`));
}
