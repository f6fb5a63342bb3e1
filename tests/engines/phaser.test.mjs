// Phaser 3: every frame of json-hash and json-array (load.atlas, one atlas per
// page) and phaser3 (load.multiatlas) draws exactly, in WebGL and in Canvas.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { scratch, startBrowser, packCase, expectedFrames, drawAndCompare, filesWith, readJson } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';

const work = scratch('phaser');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

// The atlases of an output folder as Phaser's loaders take them.
export function phaserAtlases(ctx, out, format) {
    if (format === 'phaser3') {
        const [data] = filesWith(out, '.json');
        return [{ key: 'atlas', loader: 'multiatlas', data: ctx.workUrl(data), path: ctx.workUrl(out) + '/' }];
    }
    return filesWith(out, '.json').map((data, i) => ({
        key: `page${i}`, loader: 'atlas', data: ctx.workUrl(data),
        image: ctx.workUrl(path.join(out, readJson(data).meta.image)),
    }));
}

for (const format of ['json-hash', 'json-array', 'phaser3']) {
    describe(`Phaser 3 ${format}`, { concurrency: 4 }, () => {
        for (const layout of layouts.filter((l) => !l.options.includes('--rotate'))) {
            for (const renderer of ['webgl', 'canvas']) {
                test(`${layout.label}, ${renderer}`, async () => {
                    const options = ['--format', format, ...layout.options];
                    const out = packCase(work, `${format}-${layout.label}`, options);
                    const frames = expectedFrames(work.sprites, options);
                    const problems = await drawAndCompare(ctx, 'phaser', frames,
                                                          { renderer, atlases: phaserAtlases(ctx, out, format) },
                                                          path.join(out, `drawn-${renderer}.png`));
                    assert.deepEqual(problems, []);
                });
            }
        }
    });
}

// Lossless WebP pages (with the default alpha bleed under them) load and draw
// exactly like PNG pages.
for (const renderer of ['webgl', 'canvas']) {
    test(`Phaser 3 phaser3, WebP pages, ${renderer}`, async () => {
        const options = ['--format', 'phaser3', '--image-format', 'webp', '--max-size', '64', '--padding', '1'];
        const out = packCase(work, `phaser3-webp-${renderer}`, options);
        const frames = expectedFrames(work.sprites, options);
        const problems = await drawAndCompare(ctx, 'phaser', frames, { renderer, atlases: phaserAtlases(ctx, out, 'phaser3') },
                                              path.join(out, `drawn-${renderer}.png`));
        assert.deepEqual(problems, []);
    });
}
