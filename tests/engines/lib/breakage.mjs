// Deliberately broken atlases, for the suite's test of itself: each breakage
// must make the engine draw the frame differently from its source.
import fs from 'node:fs';
import path from 'node:path';
import { decodePng, encodePng } from './png.mjs';
import { tightRect, crop } from './sprites.mjs';

function turned(img, turn) {
    if (turn === 'none') return img;
    const out = { width: img.height, height: img.width, data: Buffer.alloc(img.data.length) };
    for (let v = 0; v < img.height; ++v) {
        for (let u = 0; u < img.width; ++u) {
            // Clockwise: upright (u, v) lies at (h - 1 - v, u); counter-clockwise at (v, w - 1 - u).
            const [x, y] = turn === 'cw' ? [img.height - 1 - v, u] : [v, img.width - 1 - u];
            img.data.copy(out.data, (y * out.width + x) * 4, (v * img.width + u) * 4, (v * img.width + u) * 4 + 4);
        }
    }
    return out;
}

// Whether the page holds `img` at (x, y); a transparent pixel matches any
// transparent pixel (the packer may bleed colour into them).
function matchesAt(page, img, x, y) {
    for (let j = 0; j < img.height; ++j) {
        for (let i = 0; i < img.width; ++i) {
            const p = ((y + j) * page.width + x + i) * 4, s = (j * img.width + i) * 4;
            if (page.data[p + 3] !== img.data[s + 3]) return false;
            if (img.data[s + 3] !== 0 && page.data.compare(img.data, s, s + 3, p, p + 3) !== 0) return false;
        }
    }
    return true;
}

// Finds the packed pixels of `sprite` (its tight rectangle, upright or turned
// either way) on one of the pages of `out` and turns that rectangle by 180
// degrees in place, as a packer that stored the region upside down would.
// Format-blind, so every format's check gets the same breakage.
export function turnSprite180(out, sprite) {
    const content = crop(sprite, tightRect(sprite));
    for (const file of fs.readdirSync(out).filter((f) => f.endsWith('.png') && !f.startsWith('drawn'))) {
        const page = decodePng(fs.readFileSync(path.join(out, file)));
        for (const turn of ['none', 'cw', 'ccw']) {
            const img = turned(content, turn);
            for (let y = 0; y + img.height <= page.height; ++y) {
                for (let x = 0; x + img.width <= page.width; ++x) {
                    if (!matchesAt(page, img, x, y)) continue;
                    const copy = Buffer.from(page.data);
                    for (let j = 0; j < img.height; ++j) {
                        for (let i = 0; i < img.width; ++i) {
                            const from = ((y + j) * page.width + x + i) * 4;
                            const to = ((y + img.height - 1 - j) * page.width + x + img.width - 1 - i) * 4;
                            copy.copy(page.data, to, from, from + 4);
                        }
                    }
                    fs.writeFileSync(path.join(out, file), encodePng(page));
                    return turn;
                }
            }
        }
    }
    throw new Error(`the sprite's pixels are on no page of ${out}`);
}

// Adds `delta` to the `n`th number of the first match of `field` after the
// first match of `anchor` in the text file `file` (the victim frame's entry).
export function nudge(file, { anchor, field, n, delta }) {
    const text = fs.readFileSync(file, 'utf8');
    const start = text.search(anchor);
    if (start < 0) throw new Error(`${anchor} is not in ${file}`);
    const re = new RegExp(field.source, 'g');
    re.lastIndex = start;
    const m = re.exec(text);
    if (!m) throw new Error(`${field} does not follow ${anchor} in ${file}`);
    let k = 0;
    // Numbers standing alone: the 2 of "Rect2" is part of a name.
    const changed = m[0].replace(/(?<![A-Za-z\d.])-?\d+(\.\d+)?/g, (num) => (k++ === n ? String(Number(num) + delta) : num));
    if (k <= n) throw new Error(`${m[0]} has no number ${n}`);
    fs.writeFileSync(file, text.slice(0, m.index) + changed + text.slice(m.index + m[0].length));
}
