// PixiJS 7 and 8: every frame of json-hash, loaded with Assets.load (several
// pages through related_multi_packs), drawn exactly by a Sprite in WebGL,
// rotated frames included; WebP pages too.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { scratch, startBrowser, packCase, expectedFrames, drawAndCompare, filesWith } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';

const work = scratch('pixi');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

for (const version of [7, 8]) {
    describe(`PixiJS ${version} json-hash`, { concurrency: 4 }, () => {
        for (const layout of layouts) {
            test(layout.label, async () => {
                const options = ['--format', 'json-hash', ...layout.options];
                const out = packCase(work, `${version}-${layout.label}`, options);
                const frames = expectedFrames(work.sprites, options);
                // One entry point: the first page's file links the others.
                const [first] = filesWith(out, '.json');
                const problems = await drawAndCompare(ctx, `pixi${version}`, frames, { renderer: 'webgl', sheets: [ctx.workUrl(first)] },
                                                      path.join(out, 'drawn.png'));
                assert.deepEqual(problems, []);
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
        const frames = expectedFrames(work.sprites, options);
        const [first] = filesWith(out, '.json');
        const problems = await drawAndCompare(ctx, `pixi${version}`, frames, { renderer: 'webgl', sheets: [ctx.workUrl(first)] },
                                              path.join(out, 'drawn.png'));
        assert.deepEqual(problems, []);
    });
}
