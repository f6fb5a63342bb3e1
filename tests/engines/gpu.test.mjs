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

// Draws every frame on `pageName` with the engine's own loader; `scene` holds
// what that page needs besides the frames (PixiJS: sheets, Phaser: atlases).
async function drawSheet(pageName, frames, scene) {
    const layout = layoutScene(frames);
    const { page, log } = await openPage(ctx.browser, `${ctx.url}/pages/${pageName}.html`);
    try {
        const result = await page.evaluate((s) => window.drawScene(s), {
            renderer: 'webgl', ...scene, width: layout.width, height: layout.height,
            items: layout.items.map(({ name, x, y, ax, ay }) => ({ name, x, y, ax, ay })),
        });
        return { layout, result };
    } catch (e) {
        throw new Error(`${e.message}\n  ${log.join('\n  ')}`);
    } finally {
        await page.close();
    }
}

// The drawing's PSNR against the floor of `format`, as problems; a drawing
// under it is kept as `dump` (straight alpha) to look at.
function score(label, floor, frames, layout, result, dump) {
    const db = visiblePsnr(frames, layout, result);
    console.log(`# ${label}: ${db.toFixed(2)} dB`);
    if (db >= floor) return [];
    const data = Buffer.from(result.pixels, 'base64');
    if (result.premultiplied) {
        for (let i = 0; i < data.length; i += 4) {
            for (let k = 0; k < 3; ++k) data[i + k] = data[i + 3] ? Math.min(255, Math.round((data[i + k] * 255) / data[i + 3])) : 0;
        }
    }
    fs.writeFileSync(dump, encodePng({ width: result.width, height: result.height, data }));
    return [`${label}: ${db.toFixed(2)} dB, below ${floor}; the drawing is in ${dump}`];
}

// Floors in dB, 2 to 3 dB under what SwiftShader's drawings of these sprites
// measured: ASTC 4x4 39.5 (41.2 with box mipmaps), 5x4 36.6, 8x8 26.6; BC2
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
                const { layout, result } = await drawSheet('pixi8-gpu', frames, { sheets: [ctx.workUrl(data)] });
                if (result.missing.length) problems.push(`${format}: frames missing: ${result.missing.join(', ')}`);
                // sRGB pages load, but are sampled in linear light and so drawn darker than stored.
                if (run.options.includes('--srgb')) continue;
                problems.push(...score(`PixiJS ${format} (${run.options.join(' ') || 'defaults'})`, floors[format], frames, layout,
                                       result, path.join(out, `drawn-${format}.png`)));
            }
            assert.deepEqual(problems, []);
        });
    }
});

// One run's atlases as a game ships them: PixiJS picks ASTC where the GPU has
// it (SwiftShader has), before BC3 and PNG, from the one pattern.
test('PixiJS 8 picks its format from atlas.{astc,bc3,png}.json', async () => {
    const options = ['--format', 'json-hash', '--image-format', 'png,astc4x4,bc3', '--max-size', '256'];
    const out = packCase(work, 'pixi-pick', options, smoothDir);
    const { page, log } = await openPage(ctx.browser, `${ctx.url}/pages/pixi8-gpu.html`);
    try {
        const pattern = ctx.workUrl(path.join(out, 'atlas.json')).replace(/atlas\.json$/, 'atlas.{astc,bc3,png}.json');
        assert.equal(await page.evaluate((p) => window.pickSheet(p), pattern), 'atlas.astc.ktx', log.join('\n'));
    } finally {
        await page.close();
    }
});

// Phaser's load.texture reads KTX 1 (json-array's default container) for
// ASTC and S3TC (BC1-3); each format is drawn on its own key. Phaser blends
// them premultiplied, so the tool premultiplies its GPU pages; BC keeps
// premultiplied colour less well. Floors 2 to 3 dB under what was measured:
// ASTC 4x4 42.2, 8x8 30.6 (box mipmaps, power-of-two pages, which WebGL 1
// needs for mipmaps); BC3 35.0, BC2 35.4.
const phaserFloors = { astc4x4: 39, astc8x8: 27, bc2: 33, bc3: 32 };
describe('Phaser 3 json-array, GPU pages through load.texture', { concurrency: 2 }, () => {
    for (const run of [{ formats: ['astc4x4', 'bc3'], options: [] }, { formats: ['astc8x8', 'bc2'], options: ['--mipmaps', 'box', '--pot'] }]) {
        const options = ['--format', 'json-array', '--image-format', run.formats.join(','), '--max-size', '256',
                         '--padding', '2', ...run.options];
        const label = `${run.formats.join(',')} ${run.options.join(' ')}`.trim();
        test(label, async () => {
            const out = packCase(work, `phaser-${label}`, options, smoothDir);
            const frames = expectedFrames(smooth, options);
            const problems = [];
            for (const format of run.formats) {
                const tag = format.startsWith('astc') ? 'astc' : format;
                const entry = { type: 'KTX', textureURL: ctx.workUrl(path.join(out, `atlas.${tag}.ktx`)),
                                atlasURL: ctx.workUrl(path.join(out, `atlas.${tag}.json`)) };
                const urls = tag === 'astc' ? { ASTC: entry } : { S3TC: entry };
                const { layout, result } = await drawSheet('phaser', frames, { atlases: [{ key: 'atlas', loader: 'texture', urls }] });
                if (result.missing.length) problems.push(`${format}: frames missing: ${result.missing.join(', ')}`);
                problems.push(...score(`Phaser ${format} (${run.options.join(' ') || 'defaults'})`, phaserFloors[format], frames, layout,
                                       result, path.join(out, `drawn-phaser-${format}.png`)));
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

describe('Phaser formats refuse GPU pages WebGL 1 would not sample', () => {
    for (const format of ['json-array', 'phaser3']) {
        test(`${format} --mipmaps without --pot`, () => {
            assert.deepEqual(expectRefused(work, ['--format', format, '--image-format', 'bc3', '--mipmaps', 'box'],
                                           [format, '--pot', '--mipmaps']), []);
        });
    }
});
