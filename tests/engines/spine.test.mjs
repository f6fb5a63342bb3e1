// The Spine runtime: spine-core parses the .atlas (spine and libgdx syntax),
// every region becomes a RegionAttachment sized to its original size, and
// spine-canvas draws the skeleton; every frame equals its source, rotated
// regions (stored turned counter-clockwise) included. An animation's frames
// are one region name with their numbers as index; --nine-slice becomes each
// region's split.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { scratch, startBrowser, spriteSubset, packCase } from './lib/harness.mjs';
import { nineSliceOption, fitsBorders, borders } from './lib/nineslice.mjs';
import { layouts } from './lib/cases.mjs';
import { drawWithSpine } from './lib/engines/spine.mjs';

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
