// Phaser 3: every frame of json-hash and json-array (load.atlas, one atlas per
// page), phaser3 (load.multiatlas) and starling (load.atlasXML) draws exactly,
// in WebGL and in Canvas. Phaser cannot draw a rotated frame, and its XML
// parser takes a trimmed frame's packed size for its source size, so those
// cases are left to the other engines and to the definition checks. A
// --pivot becomes the frames' origin, --nine-slice their scale9 borders.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { scratch, startBrowser, spriteSubset, packCase, optionValue } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { drawWithPhaser } from './lib/engines/phaser.mjs';
import { nineSliceFrames, nineSliceOption, fitsBorders } from './lib/nineslice.mjs';

const work = scratch('phaser');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });
const framed = spriteSubset(work, 'nine-slice-sprites', fitsBorders);

const upright = layouts.filter((l) => !l.options.includes('--rotate'));
const untrimmed = upright.filter((l) => optionValue(l.options, '--trim', 'trim') !== 'trim');

for (const [format, cases] of [['json-hash', upright], ['json-array', upright], ['phaser3', upright], ['starling', untrimmed]]) {
    describe(`Phaser 3 ${format}`, { concurrency: 4 }, () => {
        for (const layout of cases) {
            for (const renderer of ['webgl', 'canvas']) {
                test(`${layout.label}, ${renderer}`, async () => {
                    const options = ['--format', format, ...layout.options];
                    const out = packCase(work, `${format}-${layout.label}-${renderer}`, options);
                    assert.deepEqual(await drawWithPhaser(ctx, work.sprites, out, format, options, renderer), []);
                });
            }
        }
    });
}

describe('Phaser 3 pivots and nine-slices', { concurrency: 4 }, () => {
    // Phaser's NineSlice is WebGL only.
    for (const format of ['json-hash', 'json-array', 'phaser3']) {
        for (const renderer of ['webgl']) {
            test(`${format} --nine-slice, untrimmed, ${renderer}`, async () => {
                const options = ['--format', format, ...nineSliceOption, '--trim', 'none', '--max-size', '64'];
                const out = packCase(work, `${format}-nine-slice-${renderer}`, options, framed.dir);
                const frames = nineSliceFrames(framed.sprites, options);
                assert.deepEqual(await drawWithPhaser(ctx, work.sprites, out, format, options, renderer, { nineSlice: { frames } }), []);
            });
        }
    }
    for (const format of ['json-hash', 'json-array', 'phaser3']) {
        for (const pivot of [[0, 0], [1, 1]]) {
            for (const renderer of ['webgl', 'canvas']) {
                test(`${format} --pivot ${pivot}, ${renderer}`, async () => {
                    const options = ['--format', format, '--pivot', String(pivot), '--max-size', '64'];
                    const out = packCase(work, `${format}-pivot-${pivot}-${renderer}`, options);
                    assert.deepEqual(await drawWithPhaser(ctx, work.sprites, out, format, options, renderer, { pivot }), []);
                });
            }
        }
    }
});

// Lossless WebP pages (with the default alpha bleed under them) load and draw
// exactly like PNG pages.
for (const renderer of ['webgl', 'canvas']) {
    test(`Phaser 3 phaser3, WebP pages, ${renderer}`, async () => {
        const options = ['--format', 'phaser3', '--image-format', 'webp', '--max-size', '64', '--padding', '1'];
        const out = packCase(work, `phaser3-webp-${renderer}`, options);
        assert.deepEqual(await drawWithPhaser(ctx, work.sprites, out, 'phaser3', options, renderer), []);
    });
}
