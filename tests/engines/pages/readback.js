// Reads what an engine drew, for the comparison in the test process.
// WebGL gives premultiplied rows bottom-up; a 2D canvas gives straight alpha.
'use strict';

function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
}

function readWebGL(gl, width, height) {
    const rows = new Uint8Array(width * height * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rows);
    const out = new Uint8Array(rows.length);
    const stride = width * 4;
    for (let y = 0; y < height; ++y) out.set(rows.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    return { width, height, premultiplied: true, pixels: toBase64(out) };
}

function readCanvas2D(canvas) {
    const ctx = canvas.getContext('2d');
    const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return { width: canvas.width, height: canvas.height, premultiplied: false, pixels: toBase64(new Uint8Array(img.data.buffer)) };
}
