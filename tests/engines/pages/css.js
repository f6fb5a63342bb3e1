// Prepares the tool's CSS preview page for the comparison: a transparent
// background and no captions, so only the frames' own pixels are on screen,
// then reports where each frame's element lies once every image has loaded.
'use strict';

window.frameBoxes = async () => {
    const style = document.createElement('style');
    style.textContent = 'html, body { background: transparent !important; } figcaption { visibility: hidden; }';
    document.head.appendChild(style);
    // Background images load asynchronously; wait for each one named by a rule.
    const urls = new Set();
    for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
            const m = rule.style && /url\("?([^")]+)"?\)/.exec(rule.style.backgroundImage || '');
            if (m) urls.add(new URL(m[1], sheet.href || document.baseURI).href);
        }
    }
    await Promise.all([...urls].map((u) => new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = resolve;
        img.onerror = () => reject(new Error(`cannot load ${u}`));
        img.src = u;
    })));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return Array.from(document.querySelectorAll('[data-frame]'), (el) => {
        const r = el.getBoundingClientRect();
        return { name: el.dataset.frame, x: r.left + window.scrollX, y: r.top + window.scrollY, w: r.width, h: r.height };
    });
};
