// The generated sprites every engine test packs, and their pixels as the
// engines must draw them. Every sprite is asymmetric in colour and shape, so a
// frame drawn mirrored, turned or shifted by one pixel differs from its source.
import fs from 'node:fs';
import path from 'node:path';
import { encodePng } from './png.mjs';

// One RGBA image: width, height and width * height * 4 bytes, straight alpha.
export function makeImage(width, height) {
    return { width, height, data: Buffer.alloc(width * height * 4) };
}

// A sprite of `w` x `h` whose opaque body leaves the given transparent margins.
// Colours run with x and y (so any turn or mirror shows); a notch in the top
// left corner and a stripe of partial alpha break every symmetry of the shape.
function body(w, h, { left = 0, top = 0, right = 0, bottom = 0, seed = 0, alphaRow = true } = {}) {
    const img = makeImage(w, h);
    const x0 = left, y0 = top, x1 = w - right, y1 = h - bottom;
    for (let y = y0; y < y1; ++y) {
        for (let x = x0; x < x1; ++x) {
            const u = x - x0, v = y - y0;
            if (u === 0 && v === 0 && x1 - x0 > 2 && y1 - y0 > 2) continue;  // notch
            const i = (y * w + x) * 4;
            img.data[i] = (37 * u + 11 * seed) & 255;
            img.data[i + 1] = (53 * v + 29 * seed) & 255;
            img.data[i + 2] = (17 * (u * v) + 101 + seed) & 255;
            // Partial alpha on one row and one column near the far corner:
            // exercises premultiplied uploads and alpha that must come out exact.
            const partial = alphaRow && (v === y1 - y0 - 2 || u === x1 - x0 - 2);
            img.data[i + 3] = partial ? [1, 64, 128, 200, 254][(u + v + seed) % 5] : 255;
        }
    }
    return img;
}

// The sprite set: relative path (a frame's name before the tool's renaming) and
// image. Names include a folder, an animation whose numbers sort wrongly byte
// by byte, a duplicate, a 1x1, an empty sprite, one with no margin, one whose
// name needs escaping, and tall
// and wide ones so that --rotate turns some of them.
export function spriteSet() {
    const sprites = [];
    const add = (name, img) => sprites.push({ name, image: img });
    add('hero.png', body(23, 31, { left: 3, top: 1, right: 5, bottom: 2, seed: 1 }));
    add('tall.png', body(9, 40, { left: 1, top: 4, right: 0, bottom: 3, seed: 2 }));
    add('wide.png', body(38, 11, { left: 2, top: 0, right: 4, bottom: 1, seed: 3 }));
    add('full.png', body(16, 12, { seed: 4 }));
    add('copy_a.png', body(14, 17, { left: 2, top: 3, right: 1, bottom: 0, seed: 5 }));
    add('copy_b.png', body(14, 17, { left: 2, top: 3, right: 1, bottom: 0, seed: 5 }));  // same pixels as copy_a
    const dot = makeImage(1, 1);
    dot.data.set([200, 30, 90, 255]);
    add('dot.png', dot);
    const faint = makeImage(3, 2);
    faint.data.set([10, 20, 30, 77], (1 * 3 + 2) * 4);  // one semi-transparent pixel in a corner
    add('faint.png', faint);
    add('empty.png', makeImage(7, 5));
    add('ui/button.png', body(27, 13, { left: 1, top: 2, right: 3, bottom: 1, seed: 6 }));
    add('ui/panel.png', body(30, 22, { left: 0, top: 5, right: 2, bottom: 0, seed: 7 }));
    // Characters that XML, CSS selectors and URLs must escape.
    add('ui/a&b(on)+#.png', body(11, 9, { left: 1, top: 1, right: 2, bottom: 1, seed: 30 }));
    for (const n of [1, 2, 3, 10, 11]) {
        add(`walk_${n}.png`, body(12 + n % 4, 19, { left: 1 + n % 3, top: 2, right: 1, bottom: n % 2, seed: 8 + n }));
    }
    for (const n of [1, 2, 9, 12]) {
        add(`run-${n}.png`, body(10, 21 - n % 3, { left: 2, top: 1 + n % 2, right: 2, bottom: 0, seed: 20 + n }));
    }
    return sprites;
}

// Sprites as a Spine project holds them: images in folders, looked up by path
// (hero/head), and a sequence's frames named by its base path and zero-padded
// numbers (fx/run_01...). Even sides and margins, so that a half-size atlas's
// pixels are exactly half of the skeleton's units.
export function skeletonSprites() {
    const sprites = [];
    const add = (name, img) => sprites.push({ name, image: img });
    add('hero/head.png', body(22, 30, { left: 4, top: 2, right: 4, bottom: 2, seed: 41 }));
    add('hero/body.png', body(26, 18, { left: 2, top: 0, right: 2, bottom: 2, seed: 42 }));
    for (const n of [1, 2, 3]) add(`fx/run_0${n}.png`, body(16, 20 + 2 * n, { left: 2, top: 2, right: 2, bottom: 2, seed: 43 + n }));
    add('walk3.png', body(12, 14, { left: 2, top: 2, right: 2, bottom: 2, seed: 47 }));
    return sprites;
}

// Writes the sprites under `dir` and returns them.
export function writeSprites(dir, sprites = spriteSet()) {
    fs.rmSync(dir, { recursive: true, force: true });
    for (const s of sprites) {
        const file = path.join(dir, s.name);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, encodePng(s.image));
    }
    return sprites;
}

// The tight rectangle of the pixels with alpha > 0, or null when there are none.
export function tightRect(img) {
    let x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
    for (let y = 0; y < img.height; ++y) {
        for (let x = 0; x < img.width; ++x) {
            if (img.data[(y * img.width + x) * 4 + 3] === 0) continue;
            x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
        }
    }
    return x1 < 0 ? null : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

export function crop(img, r) {
    const out = makeImage(r.w, r.h);
    for (let y = 0; y < r.h; ++y) {
        img.data.copy(out.data, y * r.w * 4, ((r.y + y) * img.width + r.x) * 4, ((r.y + y) * img.width + r.x + r.w) * 4);
    }
    return out;
}

// What a frame must look like when drawn: the whole source, or with --trim crop
// only its tight rectangle (an empty sprite becomes 0x0).
export function expectedImage(img, trimMode) {
    if (trimMode !== 'crop') return img;
    const r = tightRect(img);
    return r ? crop(img, r) : makeImage(0, 0);
}
