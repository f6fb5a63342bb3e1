// Starling/Sparrow XML. Phaser's load.atlasXML draws every frame exactly where
// its parser reads the format as Starling defines it: untrimmed and cropped
// frames, not rotated (it takes a trimmed frame's packed size for its source
// size, and cannot draw a rotated frame). Every layout, trimmed and rotated
// included, is also drawn by Starling's own definition of the fields
// (region on the page, turned 90 degrees clockwise when rotated, placed at
// -frameX, -frameY inside frameWidth x frameHeight) and must equal the sources.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { DOMParser } from '@xmldom/xmldom';
import { scratch, startBrowser, packCase, expectedFrames, drawAndCompare, filesWith, optionValue } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { decodePng } from './lib/png.mjs';
import { drawFrame } from './lib/reconstruct.mjs';
import { checkFrames } from './lib/frames.mjs';

const work = scratch('starling');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

// Every SubTexture of the XML files in `out`, drawn by Starling's definition.
export function readStarling(out) {
    const frames = new Map();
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
            if (frames.has(name)) problems.push(`${name}: in two files`);
            frames.set(name, drawFrame(page, { x: int('x'), y: int('y'), w, h, turn: rotated ? 'cw' : 'none',
                                               offsetX: -int('frameX', 0), offsetY: -int('frameY', 0),
                                               sourceW: int('frameWidth', w), sourceH: int('frameHeight', h) }));
        }
    }
    return { frames, problems };
}

describe('Starling XML by its definition', { concurrency: 4 }, () => {
    for (const layout of layouts) {
        test(layout.label, () => {
            const options = ['--format', 'starling', ...layout.options];
            const out = packCase(work, `def-${layout.label}`, options);
            const { frames, problems } = readStarling(out);
            assert.deepEqual([...problems, ...checkFrames(frames, expectedFrames(work.sprites, options))], []);
        });
    }
});

// What Phaser's XML parser reads as Starling does.
const phaserReadable = layouts.filter((l) => !l.options.includes('--rotate') && optionValue(l.options, '--trim', 'trim') !== 'trim');

describe('Phaser 3 load.atlasXML', { concurrency: 4 }, () => {
    for (const layout of phaserReadable) {
        for (const renderer of ['webgl', 'canvas']) {
            test(`${layout.label}, ${renderer}`, async () => {
                const options = ['--format', 'starling', ...layout.options];
                const out = packCase(work, `phaser-${layout.label}-${renderer}`, options);
                const atlases = filesWith(out, '.xml').map((xml, i) => {
                    const imagePath = /imagePath="([^"]*)"/.exec(fs.readFileSync(xml, 'utf8'))[1];
                    return { key: `page${i}`, loader: 'atlasXML', data: ctx.workUrl(xml), image: ctx.workUrl(path.join(out, imagePath)) };
                });
                const problems = await drawAndCompare(ctx, 'phaser', expectedFrames(work.sprites, options), { renderer, atlases },
                                                      path.join(out, 'drawn.png'));
                assert.deepEqual(problems, []);
            });
        }
    }
});
