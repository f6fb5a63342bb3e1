// What a nine-slice draws when stretched: its four corners (the borders'
// widths and heights) stay exactly as in the source; the edges and the centre
// stretch, which nearest sampling may do either way, so they are not compared.
import { makeImage } from './sprites.mjs';
import { expectedFrames } from './harness.mjs';

export const borders = { left: 3, top: 2, right: 4, bottom: 5 };
export const nineSliceOption = ['--nine-slice', '3,2,4,5'];
export const grow = [13, 7];

// The sprites that can hold the borders with a centre to spare (the tool
// refuses borders that do not fit).
export const fitsBorders = (s) => s.image.width > borders.left + borders.right && s.image.height > borders.top + borders.bottom;

// The frames of `sprites` as nine-slices stretched by `grow`.
export function nineSliceFrames(sprites, options) {
    const { left, top, right, bottom } = borders;
    return expectedFrames(sprites, options)
        .map((f) => {
            const src = f.expected;
            const out = makeImage(src.width + grow[0], src.height + grow[1]);
            out.mask = new Uint8Array(out.width * out.height);
            const corner = (sx, sy, w, h, dx, dy) => {
                for (let j = 0; j < h; ++j) {
                    for (let i = 0; i < w; ++i) {
                        src.data.copy(out.data, ((dy + j) * out.width + dx + i) * 4, ((sy + j) * src.width + sx + i) * 4,
                                      ((sy + j) * src.width + sx + i) * 4 + 4);
                        out.mask[(dy + j) * out.width + dx + i] = 1;
                    }
                }
            };
            corner(0, 0, left, top, 0, 0);
            corner(src.width - right, 0, right, top, out.width - right, 0);
            corner(0, src.height - bottom, left, bottom, 0, out.height - bottom);
            corner(src.width - right, src.height - bottom, right, bottom, out.width - right, out.height - bottom);
            return { ...f, expected: out };
        });
}
