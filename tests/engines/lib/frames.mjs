// Compares frames drawn outside a browser (by a format's definition, or by
// Godot) with the sources: the same size and the same pixels.
import { compareWindow } from './compare.mjs';

// `drawn`: Map from frame name to straight-alpha image.
export function checkFrames(drawn, frames) {
    const problems = [];
    for (const f of frames) {
        const img = drawn.get(f.name);
        if (!img) { problems.push(`${f.name}: not in the data`); continue; }
        if (img.width !== f.expected.width || img.height !== f.expected.height) {
            problems.push(`${f.name}: ${img.width}x${img.height}, source is ${f.expected.width}x${f.expected.height}`);
            continue;
        }
        const diff = compareWindow({ ...img, premultiplied: false }, 0, 0, img.width, img.height, f.expected, 0, 0);
        if (diff) problems.push(`${f.name}: ${diff}`);
    }
    for (const name of drawn.keys()) if (!frames.some((f) => f.name === name)) problems.push(`${name}: not a sprite`);
    return problems;
}
