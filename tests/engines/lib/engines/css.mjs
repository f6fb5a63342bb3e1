// The tool's CSS preview page screenshotted in Chromium: each frame's element
// shows exactly its source sprite, and the pixels around it stay empty.
import fs from 'node:fs';
import path from 'node:path';
import { expectedFrames, suiteRoot } from '../harness.mjs';
import { compareWindow } from '../compare.mjs';
import { decodePng } from '../png.mjs';

const script = fs.readFileSync(path.join(suiteRoot, 'pages/css.js'), 'utf8');
const ring = 2;

async function screenshot(ctx, out) {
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

export async function drawWithCss(ctx, sprites, out, options) {
    const { boxes, shot } = await screenshot(ctx, out);
    const problems = [];
    for (const f of expectedFrames(sprites, options)) {
        const found = boxes.filter((b) => b.name === f.name);
        if (found.length !== 1) { problems.push(`${f.name}: ${found.length} elements`); continue; }
        const b = found[0];
        if (b.w !== f.expected.width || b.h !== f.expected.height) {
            problems.push(`${f.name}: element ${b.w}x${b.h}, source is ${f.expected.width}x${f.expected.height}`);
            continue;
        }
        // Chromium paints a box at its position snapped to whole pixels.
        const x = Math.round(b.x), y = Math.round(b.y);
        const diff = compareWindow(shot, x - ring, y - ring, b.w + 2 * ring, b.h + 2 * ring, f.expected, ring, ring);
        if (diff) problems.push(`${f.name}: ${diff}`);
    }
    for (const b of boxes) if (!expectedFrames(sprites, options).some((f) => f.name === b.name)) problems.push(`${b.name}: not a sprite`);
    return problems;
}
