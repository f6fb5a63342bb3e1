// cocos2d: the property list (format 3) parsed with a plist parser; every
// frame, drawn by the format's definition (textureRect on the page, turned
// back when textureRotated, placed by spriteOffset from the centre with y up),
// equals its source sprite. No engine runs here.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import plist from 'plist';
import { scratch, packCase, expectedFrames, filesWith } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { checkFrames } from './lib/frames.mjs';
import { decodePng } from './lib/png.mjs';
import { drawFrame } from './lib/reconstruct.mjs';

const work = scratch('cocos2d');

// "{a,b}" and "{{a,b},{c,d}}" as numbers.
const numbers = (text) => text.match(/-?\d+(\.\d+)?/g).map(Number);

// Every frame of the plists in `out`, drawn as cocos2d's format 3 defines it.
export function readCocos2d(out) {
    const frames = new Map();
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
            // The packed pixels' bottom-left corner sits at offset + (source - packed) / 2, y up.
            const left = ox + (sw - w) / 2, bottom = oy + (sh - h) / 2;
            if (frames.has(name)) problems.push(`${name}: in two plists`);
            if (!Number.isInteger(left) || !Number.isInteger(bottom)) {
                problems.push(`${name}: spriteOffset ${f.spriteOffset} puts the pixels between pixels`);
                continue;
            }
            frames.set(name, drawFrame(page, { x, y, w, h, turn: f.textureRotated ? 'cw' : 'none',
                                               offsetX: left, offsetY: sh - bottom - h, sourceW: sw, sourceH: sh }));
        }
    }
    return { frames, problems };
}

describe('cocos2d plist', { concurrency: 4 }, () => {
    for (const layout of layouts) {
        test(layout.label, () => {
            const options = ['--format', 'cocos2d', ...layout.options];
            const out = packCase(work, layout.label, options);
            const { frames, problems } = readCocos2d(out);
            assert.deepEqual([...problems, ...checkFrames(frames, expectedFrames(work.sprites, options))], []);
        });
    }
});
