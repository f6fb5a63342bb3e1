// Draws a frame the way a format defines it, for the formats checked by their
// definition rather than by a running engine (cocos2d, and the Starling trim
// fields that Phaser reads differently): the packed pixels, read from the page
// and turned back upright, placed at their offset inside the source size.
import { makeImage } from './sprites.mjs';

// frame: { x, y (top-left of the region on the page), w, h (upright packed size),
//          turn: 'none' | 'cw' | 'ccw' (how the region lies on the page),
//          offsetX, offsetY (of the packed pixels in the source, from the top-left),
//          sourceW, sourceH }
export function drawFrame(page, f) {
    const out = makeImage(f.sourceW, f.sourceH);
    for (let v = 0; v < f.h; ++v) {
        for (let u = 0; u < f.w; ++u) {
            // Where upright pixel (u, v) lies in the region as stored.
            let px = u, py = v;
            if (f.turn === 'cw') { px = f.h - 1 - v; py = u; }
            if (f.turn === 'ccw') { px = v; py = f.w - 1 - u; }
            const sx = f.x + px, sy = f.y + py;
            const dx = f.offsetX + u, dy = f.offsetY + v;
            if (sx < 0 || sy < 0 || sx >= page.width || sy >= page.height) throw new Error(`region leaves the page at (${sx},${sy})`);
            if (dx < 0 || dy < 0 || dx >= f.sourceW || dy >= f.sourceH) throw new Error(`packed pixels leave the source at (${dx},${dy})`);
            page.data.copy(out.data, (dy * f.sourceW + dx) * 4, (sy * page.width + sx) * 4, (sy * page.width + sx) * 4 + 4);
        }
    }
    return out;
}
