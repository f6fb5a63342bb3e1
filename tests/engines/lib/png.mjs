// PNG files in and out, as straight-alpha RGBA.
import { PNG } from 'pngjs';

export function encodePng(img) {
    const png = new PNG({ width: img.width, height: img.height, colorType: 6, inputHasAlpha: true });
    img.data.copy(png.data);
    return PNG.sync.write(png, { colorType: 6 });
}

export function decodePng(bytes) {
    const png = PNG.sync.read(bytes);
    return { width: png.width, height: png.height, data: Buffer.from(png.data) };
}
