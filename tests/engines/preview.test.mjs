// The preview page (`quench build --preview`): rendered in Chromium, every
// frame of the data file is outlined exactly on its pixels of the page image,
// merged duplicates in their own colour, each frame names its sprites for the
// hover, hovering highlights it, and the occupancy and the duplicates table
// match the atlas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { scratch, startBrowser, readJson } from './lib/harness.mjs';
import { decodePng } from './lib/png.mjs';
import { runQuench } from './lib/quench.mjs';

const work = scratch('preview');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

const OUTLINE = [255, 0, 255];
const DUPLICATE = [0, 170, 0];

test('frames outlined on the page, names and duplicates listed', async () => {
    const project = path.join(work.dir, 'quench.toml');
    fs.writeFileSync(project, '[[atlas]]\nname = "atlas"\ninputs = "sprites"\noutput = "out"\npadding = 3\n');
    const r = runQuench(['build', project, '--preview']);
    assert.equal(r.status, 0, r.stderr);
    const out = path.join(work.dir, 'out');
    const data = readJson(path.join(out, 'atlas.json'));

    const { page, log } = await (async () => {
        const p = await ctx.browser.newPage();
        const messages = [];
        p.on('pageerror', (e) => messages.push(e.message));
        await p.setViewport({ width: 1024, height: 768, deviceScaleFactor: 1 });
        await p.goto(ctx.workUrl(path.join(out, 'atlas.html')), { waitUntil: 'load' });
        return { page: p, log: messages };
    })();
    try {
        const origin = await page.$eval('.page', (e) => {
            const b = e.getBoundingClientRect();
            return { x: b.x + window.scrollX, y: b.y + window.scrollY };
        });
        assert.ok(Number.isInteger(origin.x) && Number.isInteger(origin.y), `page at ${origin.x},${origin.y}`);
        const shot = decodePng(await page.screenshot({ fullPage: true }));
        const pixel = (x, y) => {
            const o = ((origin.y + y) * shot.width + origin.x + x) * 4;
            return [shot.data[o], shot.data[o + 1], shot.data[o + 2]];
        };

        // Frames at one place are one region; a region of several is a merge.
        const regions = new Map();
        for (const [name, f] of Object.entries(data.frames)) {
            if (f.frame.w === 0) continue;
            const key = `${f.frame.x},${f.frame.y}`;
            regions.set(key, [...(regions.get(key) || []), { name, ...f.frame }]);
        }
        assert.ok([...regions.values()].some((names) => names.length > 1), 'the sprites include a duplicate');
        for (const names of regions.values()) {
            const { x, y, w, h } = names[0];
            const colour = names.length > 1 ? DUPLICATE : OUTLINE;
            // The outline covers the frame's outermost pixels on every side.
            for (const [px, py] of [[x, y + (h >> 1)], [x + w - 1, y + (h >> 1)], [x + (w >> 1), y], [x + (w >> 1), y + h - 1]])
                assert.deepEqual(pixel(px, py), colour, `${names.map((n) => n.name).join(', ')} at ${px},${py}`);
            // Just outside it the page shows through (the padding is clear).
            if (x > 0) assert.notDeepEqual(pixel(x - 1, y + (h >> 1)), colour, `${names[0].name} left of its box`);
        }

        // Names for the hover, every frame once; hovering highlights the box.
        const titles = await page.$$eval('.f', (els) => els.map((e) => e.title));
        const named = titles.flatMap((t) => t.split('\n')).sort();
        const expected = Object.keys(data.frames).filter((n) => data.frames[n].frame.w > 0).sort();
        assert.deepEqual(named, expected);
        const big = [...regions.values()].flat().find((f) => f.name === 'hero.png');
        const inside = [big.x + (big.w >> 1), big.y + (big.h >> 1)];
        const before = pixel(...inside);
        await page.mouse.move(origin.x + inside[0], origin.y + inside[1]);
        const hovered = decodePng(await page.screenshot({ fullPage: true }));
        const o = ((origin.y + inside[1]) * hovered.width + origin.x + inside[0]) * 4;
        assert.notDeepEqual([hovered.data[o], hovered.data[o + 1], hovered.data[o + 2]], before, 'hover highlights');

        const summary = await page.$eval('#summary', (e) => e.textContent);
        const pageArea = data.meta.size.w * data.meta.size.h;
        let used = 0;
        for (const names of regions.values()) used += names[0].w * names[0].h;
        assert.match(summary, new RegExp(`occupancy ${(100 * used / pageArea).toFixed(2)}%`));
        const merged = await page.$$eval('#duplicates td', (els) => els.map((e) => e.textContent));
        assert.deepEqual(merged, ['copy_a.png', 'copy_b.png']);
        assert.deepEqual(log, []);
    } finally {
        await page.close();
    }
});
