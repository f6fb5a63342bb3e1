// The Spine runtime: spine-core parses the .atlas (spine and libgdx syntax),
// every region becomes a RegionAttachment sized to its original size, and
// spine-canvas draws the skeleton; every frame equals its source, rotated
// regions (stored turned counter-clockwise) included. An animation's frames
// are one region name with their numbers as index; --nine-slice becomes each
// region's split.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { scratch, startBrowser, spriteSubset, packCase, expectedFrames, readJson } from './lib/harness.mjs';
import { nineSliceOption, fitsBorders, borders } from './lib/nineslice.mjs';
import { layouts } from './lib/cases.mjs';
import { drawWithSpine, drawSkeletonWithSpine } from './lib/engines/spine.mjs';
import { writeSprites, skeletonSprites, crop } from './lib/sprites.mjs';
import { decodePng } from './lib/png.mjs';

const work = scratch('spine');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });
const framed = spriteSubset(work, 'nine-slice-sprites', fitsBorders);

const cases = [...layouts, { label: 'animations', options: ['--animations', '--rotate'] },
               { label: 'extensions kept', options: ['--keep-extension', '--no-animations'] }];

for (const format of ['spine', 'libgdx']) {
    describe(`Spine runtime, ${format} .atlas`, { concurrency: 4 }, () => {
        for (const layout of cases) {
            test(layout.label, async () => {
                const options = ['--format', format, ...layout.options];
                const out = packCase(work, `${format}-${layout.label}`, options);
                assert.deepEqual(await drawWithSpine(ctx, work.sprites, out, options), []);
            });
        }
        test('nine-slice split, untrimmed', async () => {
            const options = ['--format', format, ...nineSliceOption, '--trim', 'none'];
            const out = packCase(work, `${format}-nine-slice`, options, framed.dir);
            const split = [borders.left, borders.right, borders.top, borders.bottom];
            assert.deepEqual(await drawWithSpine(ctx, framed.sprites, out, options, { split }), []);
        });
    });
}

// spine-webgl blends each page as the atlas says: straight pages, and
// premultiplied ones (--premultiply writes "pma: true"), draw exactly.
describe('spine-webgl, straight and premultiplied pages', { concurrency: 4 }, () => {
    for (const options of [[], ['--premultiply'], ['--premultiply', '--rotate', '--max-size', '64']]) {
        test(options.join(' ') || 'straight', async () => {
            const all = ['--format', 'spine', ...options];
            const out = packCase(work, `webgl-${options.join('_')}`, all);
            assert.deepEqual(await drawWithSpine(ctx, work.sprites, out, all, { renderer: 'webgl' }), []);
        });
    }
});

// A skeleton as the Spine editor exports it (attachments by image path,
// sequences by base path and zero-padded numbers), read by the runtime's
// SkeletonJson and AtlasAttachmentLoader, finds every frame of a default
// spine atlas and draws it exactly; the same at half size, loaded with the
// loader's scale 0.5 (the pixels are the tool's own half-size resampling,
// read from a json-hash atlas of that scale).
describe('Spine skeleton as the editor exports it', { concurrency: 4 }, () => {
    const rig = { dir: path.join(work.dir, 'skeleton-sprites') };
    rig.sprites = writeSprites(rig.dir, skeletonSprites());
    for (const layout of [{ label: 'trimmed', options: [] },
                          { label: 'rotated several pages', options: ['--rotate', '--max-size', '48', '--padding', '1'] }]) {
        test(layout.label, async () => {
            const options = ['--format', 'spine', ...layout.options];
            const out = packCase(work, `skeleton-${layout.label}`, options, rig.dir);
            const frames = expectedFrames(rig.sprites, options);
            assert.deepEqual(await drawSkeletonWithSpine(ctx, frames, path.join(out, 'atlas.atlas'), 1,
                                                         path.join(out, 'drawn-skeleton.png')), []);
        });
    }
    test('--scale 0.5, loaded with scale 0.5', async () => {
        const out = packCase(work, 'skeleton-half', ['--format', 'spine', '--scale', '0.5'], rig.dir);
        const reference = packCase(work, 'skeleton-half-reference', ['--format', 'json-hash', '--scale', '0.5', '--trim', 'none'], rig.dir);
        const data = readJson(path.join(reference, 'atlas@0.5x.json'));
        const page = decodePng(fs.readFileSync(path.join(reference, data.meta.image)));
        const frames = Object.entries(data.frames).map(([name, f]) => ({
            name: name.replace(/\.png$/, ''), expected: crop(page, { x: f.frame.x, y: f.frame.y, w: f.frame.w, h: f.frame.h }) }));
        assert.equal(frames.length, rig.sprites.length);
        assert.deepEqual(await drawSkeletonWithSpine(ctx, frames, path.join(out, 'atlas@0.5x.atlas'), 0.5,
                                                     path.join(out, 'drawn-skeleton.png')), []);
    });
    // What the editor's skeleton meets without the defaults: a sequence's
    // frames split into name and index, extensions kept.
    for (const options of [['--animations'], ['--keep-extension']]) {
        test(`${options} is not what the skeleton looks up`, async () => {
            const all = ['--format', 'spine', ...options];
            const out = packCase(work, `skeleton-${options}`, all, rig.dir);
            const frames = expectedFrames(rig.sprites, ['--format', 'spine']);
            const problems = await drawSkeletonWithSpine(ctx, frames, path.join(out, 'atlas.atlas'), 1);
            assert.ok(problems.some((p) => p.includes('Region not found')), problems.join('\n'));
        });
    }
});
