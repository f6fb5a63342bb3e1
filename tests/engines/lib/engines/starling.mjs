// Starling/Sparrow XML drawn by Starling's definition of its fields: the
// region on the page, turned 90 degrees clockwise when rotated, placed at
// -frameX, -frameY inside frameWidth x frameHeight; pivotX, pivotY in source pixels.
import fs from 'node:fs';
import path from 'node:path';
import { DOMParser } from '@xmldom/xmldom';
import { expectedFrames, filesWith, optionValue } from '../harness.mjs';
import { checkFrames } from '../frames.mjs';
import { decodePng } from '../png.mjs';
import { drawFrame } from '../reconstruct.mjs';

export function readStarling(sprites, out, options) {
    const drawn = new Map();
    const problems = [];
    for (const file of filesWith(out, '.xml')) {
        const atlas = new DOMParser().parseFromString(fs.readFileSync(file, 'utf8'), 'text/xml').documentElement;
        const page = decodePng(fs.readFileSync(path.join(out, atlas.getAttribute('imagePath'))));
        for (const sub of Array.from(atlas.getElementsByTagName('SubTexture'))) {
            const int = (name, fallback) => (sub.hasAttribute(name) ? Number(sub.getAttribute(name)) : fallback);
            const name = sub.getAttribute('name');
            const rotated = sub.getAttribute('rotated') === 'true';
            const pw = int('width'), ph = int('height');
            const w = rotated ? ph : pw, h = rotated ? pw : ph;
            if (drawn.has(name)) problems.push(`${name}: in two files`);
            // A pivot is in source pixels from the top-left.
            const pivot = optionValue(options, '--pivot', null)?.split(',').map(Number);
            const sw = int('frameWidth', w), sh = int('frameHeight', h);
            if (pivot && (int('pivotX') !== pivot[0] * sw || int('pivotY') !== pivot[1] * sh)) {
                problems.push(`${name}: pivot ${int('pivotX')},${int('pivotY')}, want ${pivot[0] * sw},${pivot[1] * sh}`);
            }
            drawn.set(name, drawFrame(page, { x: int('x'), y: int('y'), w, h, turn: rotated ? 'cw' : 'none',
                                              offsetX: -int('frameX', 0), offsetY: -int('frameY', 0),
                                              sourceW: int('frameWidth', w), sourceH: int('frameHeight', h) }));
        }
    }
    return [...problems, ...checkFrames(drawn, expectedFrames(sprites, options))];
}
