// CSS sprites: the tool's preview page screenshotted in Chromium; each frame's
// element shows exactly its source sprite. CSS has no place for trim offsets
// nor rotation, so the layouts run cropped (or untrimmed).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { scratch, startBrowser, packCase, optionValue } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { drawWithCss } from './lib/engines/css.mjs';

const work = scratch('css');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

describe('CSS sprites in Chromium', { concurrency: 4 }, () => {
    for (const layout of layouts.filter((l) => !l.options.includes('--rotate'))) {
        const options = ['--format', 'css', ...layout.options];
        if (optionValue(options, '--trim', 'trim') === 'trim') options.push('--trim', 'crop');
        test(layout.label, async () => {
            const out = packCase(work, layout.label, options);
            assert.deepEqual(await drawWithCss(ctx, work.sprites, out, options), []);
        });
    }
});
