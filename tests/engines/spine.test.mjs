// The Spine runtime: spine-core parses the .atlas (spine and libgdx syntax),
// every region becomes a RegionAttachment sized to its original size, and
// spine-canvas draws the skeleton; every frame must equal its source, rotated
// regions (stored turned counter-clockwise) included. Numbered frames are one
// region name with an index, in order.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { scratch, startBrowser, packCase, expectedFrames, drawAndCompare } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { expectedAnimations } from './lib/animations.mjs';

const work = scratch('spine');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

// Each frame's region: an animation's frames share its name and carry their number as index.
export function spineFrames(sprites, options) {
    const frames = expectedFrames(sprites, options);
    const animations = options.includes('--no-animations') ? {} : expectedAnimations(frames.map((f) => f.name));
    return frames.map((f) => {
        const anim = Object.entries(animations).find(([, names]) => names.includes(f.name));
        const index = anim ? Number(/(\d+)(\.png)?$/i.exec(f.name)[1]) : null;
        return { ...f, lookup: { region: anim ? anim[0] : f.name, index } };
    });
}

for (const format of ['spine', 'libgdx']) {
    describe(`Spine runtime, ${format} .atlas`, { concurrency: 4 }, () => {
        const cases = [...layouts, { label: 'no animations', options: ['--no-animations', '--rotate'] }];
        for (const layout of cases) {
            test(layout.label, async () => {
                const options = ['--format', format, ...layout.options];
                const out = packCase(work, `${format}-${layout.label}`, options);
                const problems = await drawAndCompare(ctx, 'spine', spineFrames(work.sprites, options),
                                                      { renderer: 'canvas', atlas: ctx.workUrl(path.join(out, 'atlas.atlas')) },
                                                      path.join(out, 'drawn.png'));
                assert.deepEqual(problems, []);
            });
        }
    });
}
