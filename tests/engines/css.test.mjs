// CSS sprites: the tool's preview page, screenshotted in Chromium; each
// frame's element shows exactly its source sprite, and the pixels around it
// stay empty. CSS has no place for trim offsets nor rotation, so the layouts
// run cropped or untrimmed, and both are refused.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { scratch, startBrowser, packCase, expectedFrames, expectRefused, suiteRoot, optionValue } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { compareWindow } from './lib/compare.mjs';
import { decodePng } from './lib/png.mjs';

const work = scratch('css');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

const script = fs.readFileSync(path.join(suiteRoot, 'pages/css.js'), 'utf8');

async function screenshotFrames(out) {
    const page = await ctx.browser.newPage();
    try {
        await page.setViewport({ width: 1024, height: 768, deviceScaleFactor: 1 });
        await page.goto(ctx.workUrl(path.join(out, 'atlas.html')), { waitUntil: 'load' });
        await page.addScriptTag({ content: script });
        const boxes = await page.evaluate(() => window.frameBoxes());
        const shot = decodePng(Buffer.from(await page.screenshot({ fullPage: true, omitBackground: true, type: 'png' })));
        return { boxes, shot: { ...shot, premultiplied: false } };
    } finally {
        await page.close();
    }
}

const ring = 2;

describe('CSS sprites in Chromium', { concurrency: 4 }, () => {
    for (const layout of layouts.filter((l) => !l.options.includes('--rotate'))) {
        // Untrimmed layouts stay so; the others are cropped.
        const options = ['--format', 'css', ...layout.options];
        if (optionValue(options, '--trim', 'trim') === 'trim') options.push('--trim', 'crop');
        test(layout.label, async () => {
            const out = packCase(work, layout.label, options);
            const { boxes, shot } = await screenshotFrames(out);
            const problems = [];
            for (const f of expectedFrames(work.sprites, options)) {
                const found = boxes.filter((b) => b.name === f.name);
                if (found.length !== 1) { problems.push(`${f.name}: ${found.length} elements`); continue; }
                const b = found[0];
                if (b.w !== f.expected.width || b.h !== f.expected.height || !Number.isInteger(b.x) || !Number.isInteger(b.y)) {
                    problems.push(`${f.name}: element ${b.w}x${b.h} at (${b.x},${b.y}), source is ${f.expected.width}x${f.expected.height}`);
                    continue;
                }
                const diff = compareWindow(shot, b.x - ring, b.y - ring, b.w + 2 * ring, b.h + 2 * ring, f.expected, ring, ring);
                if (diff) problems.push(`${f.name}: ${diff}`);
            }
            assert.deepEqual(problems, []);
        });
    }
    test('rotation and trim offsets are refused', () => {
        assert.deepEqual([...expectRefused(work, ['--format', 'css', '--trim', 'crop', '--rotate'], ['css', '--rotate']),
                          ...expectRefused(work, ['--format', 'css', '--trim', 'trim'], ['css', 'trim'])], []);
    });
});
