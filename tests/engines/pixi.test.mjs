// PixiJS 7 and 8: every frame of json-hash, loaded with Assets.load (several
// pages through related_multi_packs), drawn exactly by a Sprite in WebGL,
// rotated frames included; the animations hold the numbered frames in order;
// a --pivot becomes the textures' anchor and --nine-slice their borders. The same for a user's Mustache
// template that writes json-hash. (PixiJS reads neither json-array, whose
// frames it names 0, 1, ..., nor phaser3.) WebP pages draw like PNG pages.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { scratch, startBrowser, spriteSubset, packCase, suiteRoot } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { drawWithPixi } from './lib/engines/pixi.mjs';
import { nineSliceFrames, nineSliceOption, fitsBorders } from './lib/nineslice.mjs';

const work = scratch('pixi');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });
const framed = spriteSubset(work, 'nine-slice-sprites', fitsBorders);

for (const version of [7, 8]) {
    describe(`PixiJS ${version} json-hash`, { concurrency: 4 }, () => {
        for (const layout of layouts) {
            test(layout.label, async () => {
                const options = ['--format', 'json-hash', ...layout.options];
                const out = packCase(work, `${version}-${layout.label}`, options);
                assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, version, options), []);
            });
        }
    });
}

const template = `template:${path.join(suiteRoot, 'templates/atlas.json.mustache')}`;
const pick = (...labels) => layouts.filter((l) => labels.includes(l.label));

for (const version of [7, 8]) {
    describe(`PixiJS ${version} pivots and templates`, { concurrency: 4 }, () => {
        for (const pivot of [[0, 0], [1, 1]]) {
            for (const layout of pick('trimmed', 'rotated several pages')) {
                test(`--pivot ${pivot}, ${layout.label}`, async () => {
                    const options = ['--format', 'json-hash', '--pivot', String(pivot), ...layout.options];
                    const out = packCase(work, `${version}-pivot-${pivot}-${layout.label}`, options);
                    assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, version, options, { pivot }), []);
                });
            }
        }
        test('--nine-slice, untrimmed', async () => {
            const options = ['--format', 'json-hash', ...nineSliceOption, '--trim', 'none', '--max-size', '64'];
            const out = packCase(work, `${version}-nine-slice`, options, framed.dir);
            const frames = nineSliceFrames(framed.sprites, options);
            assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, version, options, { nineSlice: { frames } }), []);
        });
        for (const layout of pick('trimmed', 'rotated several pages', 'cropped')) {
            test(`json-hash template, ${layout.label}`, async () => {
                // The template writes no animations.
                const options = ['--format', template, '--no-animations', ...layout.options];
                const out = packCase(work, `${version}-template-${layout.label}`, options);
                assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, version, options), []);
            });
        }
    });
}

// Lossless WebP pages (with the default alpha bleed under them) load and draw
// exactly like PNG pages.
for (const version of [7, 8]) {
    test(`PixiJS ${version} json-hash, WebP pages`, async () => {
        const options = ['--format', 'json-hash', '--image-format', 'webp', '--max-size', '64', '--padding', '1'];
        const out = packCase(work, `${version}-webp`, options);
        assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, version, options), []);
    });
}

// Premultiplied pages, which the data file declares (meta.premultiplied),
// loaded as such draw exactly; loaded as straight alpha they would not.
test('PixiJS 8 json-hash, --premultiply', async () => {
    const options = ['--format', 'json-hash', '--premultiply', '--max-size', '64', '--rotate'];
    const out = packCase(work, '8-premultiply', options);
    assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, 8, options), []);
});
