// Deliberately broken atlases, for the suite's test of itself: each breakage
// must make the engine draw the frame differently from its source.
import fs from 'node:fs';
import { decodePng, encodePng } from './png.mjs';

// Turns the w x h rectangle at (x, y) of the page PNG `file` by 180 degrees,
// as a packer that wrote a region upside down and mirrored would.
export function turnRegion180(file, { x, y, w, h }) {
    const img = decodePng(fs.readFileSync(file));
    const copy = Buffer.from(img.data);
    for (let j = 0; j < h; ++j) {
        for (let i = 0; i < w; ++i) {
            const from = ((y + j) * img.width + x + i) * 4;
            const to = ((y + h - 1 - j) * img.width + x + w - 1 - i) * 4;
            copy.copy(img.data, to, from, from + 4);
        }
    }
    fs.writeFileSync(file, encodePng(img));
}

// Rewrites the text file `file` through `edit`, insisting that it changed.
export function editText(file, edit) {
    const before = fs.readFileSync(file, 'utf8');
    const after = edit(before);
    if (after === before) throw new Error(`the breakage did not apply to ${file}`);
    fs.writeFileSync(file, after);
}
