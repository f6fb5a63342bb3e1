// PixiJS 7 and 8: every frame of json-hash, loaded with Assets.load (several
// pages through related_multi_packs), drawn exactly by a Sprite in WebGL,
// rotated frames included; the animations hold the numbered frames in order;
// a --pivot becomes the textures' anchor and --nine-slice their borders. The same for a user's Mustache
// template that writes json-hash. (PixiJS reads neither json-array, whose
// frames it names 0, 1, ..., nor phaser3.) WebP pages draw like PNG pages.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { scratch, startBrowser, spriteSubset, packCase, suiteRoot, filesWith } from './lib/harness.mjs';
import { runQuench } from './lib/quench.mjs';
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
// loaded as such draw exactly; loaded as straight alpha they would not. The
// same from a template that writes the field from config.premultiplied.
for (const format of ['json-hash', template]) {
    test(`PixiJS 8 ${format === template ? 'json-hash template' : format}, --premultiply`, async () => {
        const options = ['--format', format, '--premultiply', '--max-size', '64', '--rotate',
                         ...(format === template ? ['--no-animations'] : [])];
        const out = packCase(work, `8-premultiply-${format === template ? 'template' : format}`, options);
        assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, 8, options), []);
    });
}

// An animation on a multi-page atlas: kept on one page
// (--animations-on-one-page), its sheet, reached from the first one through
// related_multi_packs, plays all its frames in order. Without the option the
// pages split the animations, and the tool names them in a warning.
for (const version of [7, 8]) {
    test(`PixiJS ${version} json-hash, animations on several pages`, async () => {
        const options = ['--format', 'json-hash', '--max-size', '48', '--animations-on-one-page'];
        const out = packCase(work, `${version}-animations-pages`, options);
        assert.ok(filesWith(out, '.json').length > 1);
        assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, version, options, { whole: true }), []);
    });
}

test('animations split over pages are named in a warning', () => {
    const out = path.join(work.dir, 'split-warning');
    const r = runQuench(['pack', '--format', 'json-hash', '--max-size', '48', work.spritesDir, '-o', out]);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stderr, /^warning: atlas: \d+ animations? lies? on several pages \((walk|run)/m);
    assert.match(r.stderr, /--animations-on-one-page/);
});
