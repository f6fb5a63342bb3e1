// Where each frame is drawn on the test canvas. Every frame is drawn twice:
// anchored at its top-left corner and at its bottom-right corner, so that a
// wrong trim offset and a wrong source size both move pixels. Each drawing gets
// a transparent ring around its source rectangle that must stay empty.

export const ring = 2;

// `frames`: [{ name, expected: image }]. Returns { width, height, items } with
// items [{ name, frame (index), x, y (where the anchor point goes), ax, ay,
// window: {x, y, w, h}, at: {x, y} (the source's top-left corner in the window) }].
//
// With `pivot` ([px, py], fractions of the source size, as the data file
// gives them) each frame is drawn once, with no anchor set (ax, ay null), so
// the engine must place it by the pivot it read: x, y is where the pivot goes.
// With `once`, each frame is drawn once, anchored at its top-left corner.
export function layoutScene(frames, { pivot = null, once = false, maxWidth = 512 } = {}) {
    const items = [];
    let x = 0, y = 0, rowH = 0, width = 0;
    frames.forEach((f, index) => {
        for (const [ax, ay] of pivot ? [pivot] : once ? [[0, 0]] : [[0, 0], [1, 1]]) {
            const w = f.expected.width + 2 * ring, h = f.expected.height + 2 * ring;
            if (x + w > maxWidth) { x = 0; y += rowH; rowH = 0; }
            const left = x + ring, top = y + ring;
            items.push({ name: f.name, frame: index, ax: pivot ? null : ax, ay: pivot ? null : ay,
                         x: left + ax * f.expected.width, y: top + ay * f.expected.height,
                         window: { x, y, w, h }, at: { x: ring, y: ring } });
            x += w; rowH = Math.max(rowH, h); width = Math.max(width, x);
        }
    });
    // Even sides: an engine's camera centred on an odd side lands between pixels.
    const even = (n) => n + (n & 1);
    return { width: even(width), height: even(y + rowH), items };
}
