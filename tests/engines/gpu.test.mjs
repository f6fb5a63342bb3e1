// GPU pages: PixiJS 8 loads each compressed format (ASTC and BC in KTX2, KTX
// and DDS) and the palette PNG pages of one run, draws every frame in WebGL
// (SwiftShader decodes the blocks) and the drawing is compared with the
// sources: PSNR of premultiplied colour and alpha over the visible pixels,
// above a floor per format measured here. The PNG atlas of the same run
// draws exactly. Phaser draws the KTX pages its loader reads.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { scratch, startBrowser, packCase, expectedFrames, drawAndCompare, expectRefused } from './lib/harness.mjs';
import { makeImage, writeSprites } from './lib/sprites.mjs';
import { openPage } from './lib/browser.mjs';
import { layoutScene } from './lib/scene.mjs';
import { encodePng } from './lib/png.mjs';

const work = scratch('gpu');

// Art as block codecs meet it (the suite's own sprites change colour at every
// pixel, which no 8-bit-per-pixel codec keeps): shaded discs with an
// anti-aliased edge over a soft gradient, of several sizes.
function smoothSprite(w, h, seed) {
    const img = makeImage(w, h);
    const cx = w * (0.4 + 0.05 * (seed % 3)), cy = h * 0.5, r = Math.min(w, h) * 0.45;
    for (let y = 0; y < h; ++y) {
        for (let x = 0; x < w; ++x) {
            const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy) / r;
            const a = Math.max(0, Math.min(1, (1 - d) * r / 1.5));
            const i = (y * w + x) * 4;
            img.data[i] = Math.round(200 * (1 - 0.6 * d) + 40 * Math.sin(seed + x / 9)) & 255;
            img.data[i + 1] = Math.round(60 + 120 * (y / h)) & 255;
            img.data[i + 2] = Math.round(80 + 100 * (x / w) * (seed % 2)) & 255;
            img.data[i + 3] = Math.round(255 * a);
        }
    }
    return img;
}
const smooth = Array.from({ length: 12 }, (_, k) => ({ name: `art/s${k}.png`, image: smoothSprite(20 + 9 * k, 18 + 6 * (k % 5), k) }));
const smoothDir = path.join(work.dir, 'smooth');
writeSprites(smoothDir, smooth);
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

// PSNR of premultiplied RGBA over the pixels the sources show (alpha > 0),
// inside each frame's window of the drawing.
function visiblePsnr(frames, layout, result) {
    const drawn = Buffer.from(result.pixels, 'base64');
    let sum = 0, n = 0;
    for (const item of layout.items) {
        const e = frames[item.frame].expected;
        for (let v = 0; v < e.height; ++v) {
            for (let u = 0; u < e.width; ++u) {
                const s = (v * e.width + u) * 4;
                const a = e.data[s + 3];
                if (a === 0) continue;
                const x = item.window.x + item.at.x + u, y = item.window.y + item.at.y + v;
                const d = (y * result.width + x) * 4;
                const ga = drawn[d + 3];
                for (let k = 0; k < 4; ++k) {
                    const want = k < 3 ? (e.data[s + k] * a) / 255 : a;
                    const got = k < 3 ? (result.premultiplied ? drawn[d + k] : (drawn[d + k] * ga) / 255) : ga;
                    sum += (want - got) ** 2;
                    ++n;
                }
            }
        }
    }
    return sum === 0 ? 99 : 10 * Math.log10((255 * 255 * n) / sum);
}

async function drawSheet(pageName, frames, dataFile) {
    const layout = layoutScene(frames);
    const { page, log } = await openPage(ctx.browser, `${ctx.url}/pages/${pageName}.html`);
    try {
        const result = await page.evaluate((s) => window.drawScene(s), {
            renderer: 'webgl', sheets: [ctx.workUrl(dataFile)], width: layout.width, height: layout.height,
            items: layout.items.map(({ name, x, y, ax, ay }) => ({ name, x, y, ax, ay })),
        });
        return { layout, result };
    } catch (e) {
        throw new Error(`${e.message}\n  ${log.join('\n  ')}`);
    } finally {
        await page.close();
    }
}

// Floors in dB, 2 to 3 dB under what SwiftShader's drawings of these sprites
// measured: ASTC 4x4 39.7 (41.2 with box mipmaps), 5x4 36.7, 8x8 26.6; BC2
// 39.5, BC3 38.1 (38.3 in DDS with Mitchell mipmaps), BC1 21.8 (its 1-bit
// alpha cuts the soft edges); png8 35.8.
const floors = { astc4x4: 37, astc5x4: 34, astc8x8: 24, bc1: 19, bc2: 37, bc3: 35, png8: 33 };

// PixiJS's loaders take KTX (its default here) and DDS; its KTX2 loader reads
// only uncompressed and supercompressed files.
const runs = [
    { formats: ['png', 'astc4x4', 'bc3', 'png8'], options: [] },
    { formats: ['astc5x4', 'bc1'], options: [] },
    { formats: ['astc8x8', 'bc2'], options: ['--png8-dither', 'off'] },
    { formats: ['astc4x4', 'bc2'], options: ['--mipmaps', 'box'] },
    { formats: ['bc3'], options: ['--texture-container', 'dds', '--mipmaps', 'mitchell'] },
    { formats: ['astc10x10'], options: ['--srgb'] },
];

describe('PixiJS 8 json-hash, GPU and palette pages', { concurrency: 3 }, () => {
    for (const run of runs) {
        const options = ['--format', 'json-hash', '--image-format', run.formats.join(','), '--max-size', '256',
                         '--padding', '2', ...run.options];
        const label = `${run.formats.join(',')} ${run.options.join(' ')}`.trim();
        test(label, async () => {
            const out = packCase(work, `pixi-${label}`, options, smoothDir);
            const frames = expectedFrames(smooth, options);
            const problems = [];
            for (const format of run.formats) {
                const tag = format.startsWith('astc') ? 'astc' : format;
                const data = path.join(out, run.formats.length > 1 ? `atlas.${tag}.json` : 'atlas.json');
                if (format === 'png') {
                    // The PNG atlas of the run, on the block-rounded layout, draws exactly.
                    problems.push(...await drawAndCompare(ctx, 'pixi8', frames, { renderer: 'webgl', sheets: [ctx.workUrl(data)] },
                                                          path.join(out, 'drawn-png.png')));
                    continue;
                }
                const { layout, result } = await drawSheet('pixi8-gpu', frames, data);
                if (result.missing.length) problems.push(`${format}: frames missing: ${result.missing.join(', ')}`);
                // sRGB pages load, but are sampled in linear light and so drawn darker than stored.
                if (run.options.includes('--srgb')) continue;
                const db = visiblePsnr(frames, layout, result);
                console.log(`# ${format} (${run.options.join(' ') || 'defaults'}): ${db.toFixed(2)} dB`);
                if (!(db >= floors[format])) {
                    const dump = path.join(out, `drawn-${format}.png`);
                    fs.writeFileSync(dump, encodePng({ width: result.width, height: result.height,
                                                       data: Buffer.from(result.pixels, 'base64') }));
                    problems.push(`${format}: ${db.toFixed(2)} dB, below ${floors[format]}; the drawing is in ${dump}`);
                }
            }
            assert.deepEqual(problems, []);
        });
    }
});

// What PixiJS's loaders would draw wrong is refused before anything is written.
describe('PixiJS 8 json-hash refuses GPU pages its loaders misread', () => {
    const cases = [
        { options: ['--image-format', 'bc3', '--texture-container', 'ktx2'], mention: ['json-hash', 'KTX2'] },
        { options: ['--image-format', 'bc3', '--premultiply'], mention: ['json-hash', '--premultiply'] },
        { options: ['--image-format', 'astc8x8', '--mipmaps', 'box'], mention: ['json-hash', 'astc4x4', '--mipmaps'] },
        { options: ['--image-format', 'astc6x6'], mention: ['json-hash', 'astc6x6'] },
        { options: ['--format', 'css', '--trim', 'crop', '--image-format', 'astc4x4'], mention: ['css', '--image-format'] },
        { options: ['--image-format', 'astc8x8', '--pot'], mention: ['json-hash', 'astc4x4', '--pot'] },
    ];
    for (const c of cases) {
        test(c.options.join(' '), () => {
            assert.deepEqual(expectRefused(work, ['--format', 'json-hash', ...c.options], c.mention), []);
        });
    }
});
