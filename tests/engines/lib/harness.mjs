// The shared shape of an engine test: write the sprites, pack them with the
// real tool, let the engine draw every frame in Chromium, compare the pixels.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeSprites, expectedImage } from './sprites.mjs';
import { pack, workRoot, runQuench } from './quench.mjs';
import { serve } from './server.mjs';
import { launchBrowser, openPage } from './browser.mjs';
import { layoutScene } from './scene.mjs';
import { compareWindow } from './compare.mjs';
import { encodePng } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const suiteRoot = path.resolve(here, '..');

// The value of `--flag VALUE` in an option list, or `fallback`.
export function optionValue(options, flag, fallback) {
    const i = options.indexOf(flag);
    return i >= 0 ? options[i + 1] : fallback;
}

// How the frames are named under `options`, with each format's defaults as
// its engine's own tools name them: Spine and libGDX look regions up without
// the image's extension and read an index only from a trailing "_N" (Spine's
// sequences find whole names, so spine forms no animations by default).
// Returns { strip: bool, animations: 'none' | 'any' | 'underscore' }.
export function naming(options) {
    const format = optionValue(options, '--format', 'json-hash');
    const atlasText = format === 'spine' || format === 'libgdx';
    const strip = options.includes('--strip-extension') || (atlasText && !options.includes('--keep-extension'));
    const grouped = options.includes('--no-animations') ? false : options.includes('--animations') || format !== 'spine';
    return { strip, animations: !grouped ? 'none' : atlasText ? 'underscore' : 'any' };
}

// The frame name the tool gives the sprite at relative path `rel`.
export function frameName(rel, options) {
    let name = rel;
    if (naming(options).strip) name = name.replace(/\.png$/i, '');
    return optionValue(options, '--prefix', '') + name;
}

// Every frame the atlas must hold: name, source size and the pixels it draws.
export function expectedFrames(sprites, options) {
    const trim = optionValue(options, '--trim', 'trim');
    return sprites.map((s) => ({ name: frameName(s.name, options), source: s, expected: expectedImage(s.image, trim) }));
}

// One scratch folder per test file: the sprites and each case's output.
export function scratch(suite) {
    const dir = path.join(workRoot, suite);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    const sprites = writeSprites(path.join(dir, 'sprites'));
    return { dir, spritesDir: path.join(dir, 'sprites'), sprites };
}

// A browser and a server over the pages, the engines' bundles and `workDir`.
export async function startBrowser(workDir) {
    const server = await serve({
        '/pages/': path.join(suiteRoot, 'pages'),
        '/node_modules/': path.join(suiteRoot, 'node_modules'),
        '/work/': workDir,
    });
    const chromium = await launchBrowser();
    return {
        url: server.url,
        browser: chromium.browser,
        // The URL of a file under the work folder.
        workUrl: (file) => `${server.url}/work/${path.relative(workDir, file).split(path.sep).map(encodeURIComponent).join('/')}`,
        async close() { await chromium.close(); await server.close(); },
    };
}

// A second sprite folder in the scratch folder with the sprites that `keep` accepts.
export function spriteSubset(work, name, keep) {
    const dir = path.join(work.dir, name);
    return { dir, sprites: writeSprites(dir, work.sprites.filter(keep)) };
}

// Packs the sprites (or those of `inputDir`) into a fresh folder named after
// the case; returns the folder.
export function packCase(work, label, options, inputDir = work.spritesDir) {
    const out = path.join(work.dir, label.replace(/[^A-Za-z0-9_.-]+/g, '_'));
    fs.rmSync(out, { recursive: true, force: true });
    pack(inputDir, out, options);
    return out;
}

// Asserts that the tool refuses `options` as a usage error (exit 2, a message
// naming the option) and writes nothing.
export function expectRefused(work, options, mention) {
    const out = path.join(work.dir, 'refused');
    fs.rmSync(out, { recursive: true, force: true });
    const r = runQuench(['pack', ...options, work.spritesDir, '-o', out]);
    const problems = [];
    if (r.status !== 2) problems.push(`exit ${r.status}, want 2 (stderr: ${r.stderr.trim()})`);
    if (!/^error: /m.test(r.stderr)) problems.push(`no "error:" line in ${JSON.stringify(r.stderr)}`);
    for (const word of mention) if (!r.stderr.includes(word)) problems.push(`message does not name ${word}: ${r.stderr.trim()}`);
    if (fs.existsSync(out) && fs.readdirSync(out).length) problems.push(`left files in ${out}`);
    return problems;
}

// Draws `frames` on the page `pageName` with the engine-specific `scene` fields
// and returns every mismatch as a sentence (none when the engine drew them all exactly).
// When anything differs, the drawing is kept as `dump` (a PNG path) to look at.
// `inspect` sees the page's whole result (for what an engine reports besides pixels).
export async function drawAndCompare(ctx, pageName, frames, scene, dump, inspect = () => {}) {
    const layout = layoutScene(frames, { pivot: scene.pivot, once: !!scene.nineSlice });
    const { page, log } = await openPage(ctx.browser, `${ctx.url}/pages/${pageName}.html`);
    let result;
    try {
        // scene.entry: the page's function to call, drawScene unless set.
        const drawing = page.evaluate((s) => window[s.entry || 'drawScene'](s),
                                      { ...scene, width: layout.width, height: layout.height,
                                        items: layout.items.map(({ name, frame, x, y, ax, ay }) => ({
                                            name, x, y, ax, ay, w: frames[frame].expected.width, h: frames[frame].expected.height,
                                            ...frames[frame].lookup })) });
        // An engine that never calls back fails the case instead of hanging the suite.
        let timer;
        const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('no drawing after 30 s')), 30000); });
        result = await Promise.race([drawing, timeout]).finally(() => clearTimeout(timer));
    } catch (e) {
        return [`the page failed: ${e.message}${log.length ? `\n  ${log.join('\n  ')}` : ''}`];
    } finally {
        await page.close();
    }
    inspect(result);
    const problems = compareDrawing(frames, layout, result, scene);
    if (problems.length && dump && result.pixels) {
        const data = Buffer.from(result.pixels, 'base64');
        if (result.premultiplied) {
            for (let i = 0; i < data.length; i += 4) {
                for (let k = 0; k < 3; ++k) data[i + k] = data[i + 3] ? Math.min(255, Math.round((data[i + k] * 255) / data[i + 3])) : 0;
            }
        }
        fs.writeFileSync(dump, encodePng({ width: result.width, height: result.height, data }));
        problems.push(`the drawing is in ${dump}`);
    }
    return problems;
}

export function compareDrawing(frames, layout, result, scene) {
    const problems = [];
    for (const name of result.missing || []) problems.push(`${name}: not in the atlas as loaded`);
    for (const name of result.ambiguous || []) problems.push(`${name}: in more than one atlas`);
    if (scene.renderer && result.renderer !== scene.renderer) problems.push(`drew with ${result.renderer}, not ${scene.renderer}`);
    const drawn = { width: result.width, height: result.height, premultiplied: result.premultiplied,
                    data: Buffer.from(result.pixels, 'base64') };
    layout.items.forEach((item, i) => {
        const f = frames[item.frame];
        const size = result.sizes[i];
        if (!size) return;
        const where = `${item.name} (${item.ax === null ? 'its pivot' : `anchor ${item.ax},${item.ay}`})`;
        if (size.w !== f.expected.width || size.h !== f.expected.height) {
            problems.push(`${where}: engine sizes it ${size.w}x${size.h}, source is ${f.expected.width}x${f.expected.height}`);
        }
        const w = item.window;
        const diff = compareWindow(drawn, w.x, w.y, w.w, w.h, f.expected, item.at.x, item.at.y);
        if (diff) problems.push(`${where}: ${diff}`);
    });
    return problems;
}

// Lists the files of `dir` with extension `ext`, in name order.
export function filesWith(dir, ext) {
    return fs.readdirSync(dir).filter((f) => f.endsWith(ext)).sort().map((f) => path.join(dir, f));
}

export function readJson(file) {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
}
