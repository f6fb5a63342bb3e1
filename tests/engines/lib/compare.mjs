// Pixel comparison of what an engine drew against the source sprites.
//
// Engines blend in premultiplied alpha, so both sides are compared
// premultiplied: alpha exact, colour exact where alpha is 0 or 255, and within
// 1/255 where premultiplying rounds (0 < alpha < 255).

const premul = (c, a) => Math.round((c * a) / 255);

// `drawn` is { width, height, data, premultiplied } for the whole canvas.
// Returns a description of the first differences in the w x h window at
// (x, y) against `expected` (an image, placed at (ex, ey) inside the window,
// transparent elsewhere), or null when they agree. Where `expected.mask`
// (one byte per pixel) is 0, any pixel is accepted.
export function compareWindow(drawn, x, y, w, h, expected, ex, ey) {
    const bad = [];
    let count = 0;
    for (let j = 0; j < h; ++j) {
        for (let i = 0; i < w; ++i) {
            const cx = x + i, cy = y + j;
            const d = (cy * drawn.width + cx) * 4;
            const got = cx < drawn.width && cy < drawn.height ? drawn.data.subarray(d, d + 4) : [0, 0, 0, 0];
            const u = i - ex, v = j - ey;
            const inside = u >= 0 && v >= 0 && u < expected.width && v < expected.height;
            if (inside && expected.mask && !expected.mask[v * expected.width + u]) continue;
            const s = (v * expected.width + u) * 4;
            const want = inside ? expected.data.subarray(s, s + 4) : [0, 0, 0, 0];
            const a = want[3];
            const ga = got[3];
            let ok = ga === a;
            for (let k = 0; ok && k < 3; ++k) {
                const gp = drawn.premultiplied ? got[k] : premul(got[k], ga);
                const wp = premul(want[k], a);
                ok = a === 0 || a === 255 ? gp === wp : Math.abs(gp - wp) <= 1;
            }
            if (!ok) {
                if (bad.length < 3) bad.push(`(${u},${v}) drew [${[...got]}] want [${[...want]}]`);
                ++count;
            }
        }
    }
    return count ? `${count} pixels differ, e.g. ${bad.join('; ')}` : null;
}
