// PixiJS 7 and 8: every frame of json-hash, loaded with Assets.load (several
// pages through related_multi_packs), drawn exactly by a Sprite in WebGL,
// rotated frames included. (PixiJS reads neither json-array, whose frames it
// names 0, 1, ..., nor phaser3.)
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { scratch, startBrowser, packCase } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { drawWithPixi } from './lib/engines/pixi.mjs';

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
                assert.deepEqual(await drawWithPixi(ctx, work.sprites, out, version, options), []);
            });
        }
    });
}
