// cocos2d's property list (format 3), parsed with a plist parser; every frame
// drawn by the format's definition (textureRect on the page, turned back when
// textureRotated, placed by spriteOffset from the centre with y up); the
// anchor is the pivot with y up.
import fs from 'node:fs';
import path from 'node:path';
import plist from 'plist';
import { expectedFrames, filesWith, optionValue } from '../harness.mjs';
import { checkFrames } from '../frames.mjs';
import { decodePng } from '../png.mjs';
import { drawFrame } from '../reconstruct.mjs';

// "{a,b}" and "{{a,b},{c,d}}" as numbers.
const numbers = (text) => text.match(/-?\d+(\.\d+)?/g).map(Number);

export function readCocos2d(sprites, out, options) {
    const drawn = new Map();
    const problems = [];
    for (const file of filesWith(out, '.plist')) {
        const doc = plist.parse(fs.readFileSync(file, 'utf8'));
        const meta = doc.metadata;
        if (meta.format !== 3) problems.push(`${file}: format ${meta.format}`);
        const page = decodePng(fs.readFileSync(path.join(out, meta.textureFileName)));
        const [pw, ph] = numbers(meta.size);
        if (pw !== page.width || ph !== page.height) problems.push(`${file}: size ${meta.size}, page is ${page.width}x${page.height}`);
        for (const [name, f] of Object.entries(doc.frames)) {
            const [x, y, rw, rh] = numbers(f.textureRect);
            const [w, h] = numbers(f.spriteSize);
            const [ox, oy] = numbers(f.spriteOffset);
            const [sw, sh] = numbers(f.spriteSourceSize);
            if (rw !== w || rh !== h) problems.push(`${name}: textureRect size ${rw}x${rh}, spriteSize ${w}x${h}`);
            if (drawn.has(name)) problems.push(`${name}: in two plists`);
            // The anchor is a fraction of the source size with y up.
            const pivot = optionValue(options, '--pivot', null)?.split(',').map(Number);
            if (pivot && JSON.stringify(f.anchor && numbers(f.anchor)) !== JSON.stringify([pivot[0], 1 - pivot[1]])) {
                problems.push(`${name}: anchor ${f.anchor}, want {${pivot[0]},${1 - pivot[1]}}`);
            }
            // The packed pixels' bottom-left corner sits at offset + (source - packed) / 2, y up.
            // (An empty frame has no pixels to place.)
            const empty = w === 0 || h === 0;
            const left = empty ? 0 : ox + (sw - w) / 2, bottom = empty ? 0 : oy + (sh - h) / 2;
            if (!Number.isInteger(left) || !Number.isInteger(bottom)) {
                problems.push(`${name}: spriteOffset ${f.spriteOffset} puts the pixels between pixels`);
                continue;
            }
            drawn.set(name, drawFrame(page, { x, y, w, h, turn: f.textureRotated ? 'cw' : 'none',
                                              offsetX: left, offsetY: sh - bottom - h, sourceW: sw, sourceH: sh }));
        }
    }
    return [...problems, ...checkFrames(drawn, expectedFrames(sprites, options))];
}
