// Draws frames with PixiJS's own loader (Assets.load of a spritesheet, which
// follows related_multi_packs) and Sprites, nearest filtering, WebGL; then
// reads the canvas back. The same page serves PixiJS 7 and 8.
'use strict';

const pixiMajor = Number(PIXI.VERSION.split('.')[0]);

async function makeApp(width, height) {
    const options = { width, height, backgroundAlpha: 0, antialias: false, preserveDrawingBuffer: true,
                      resolution: 1, autoStart: false };
    if (pixiMajor >= 8) {
        PIXI.TextureSource.defaultOptions.scaleMode = 'nearest';
        const app = new PIXI.Application();
        await app.init({ ...options, preference: 'webgl' });
        return app;
    }
    PIXI.BaseTexture.defaultOptions.scaleMode = PIXI.SCALE_MODES.NEAREST;
    return new PIXI.Application(options);
}

// scene: { width, height, sheets: [url of a data file], items: [{ name, x, y, ax, ay }] }
// Resolves to the readback, each item's size, and every sheet's animations.
window.drawScene = async (scene) => {
    const app = await makeApp(scene.width, scene.height);
    document.body.appendChild(app.canvas || app.view);
    const sheets = [];
    for (const url of scene.sheets) {
        // A data file that says its pages hold premultiplied colour is loaded
        // so (PixiJS 8 takes it as a texture option; it cannot read the field).
        const meta = (await (await fetch(url)).json()).meta || {};
        if (meta.premultiplied && pixiMajor >= 8) {
            sheets.push(await PIXI.Assets.load({ src: url, data: { textureOptions: { alphaMode: 'premultiplied-alpha' } } }));
        } else {
            sheets.push(await PIXI.Assets.load(url));
        }
    }
    const result = { sizes: [], missing: [], ambiguous: [] };
    for (const item of scene.items) {
        // As a user would: the frame by name from the loader's cache.
        if (!PIXI.Assets.cache.has(item.name)) {
            result.missing.push(item.name);
            result.sizes.push(null);
            continue;
        }
        const texture = PIXI.Assets.get(item.name);
        let sprite;
        if (scene.nineSlice) {
            // Stretched to the size asked, by the texture's own borders (the data file's).
            sprite = pixiMajor >= 8 ? new PIXI.NineSliceSprite({ texture, width: item.w, height: item.h })
                                    : Object.assign(new PIXI.NineSlicePlane(texture), { width: item.w, height: item.h });
        } else {
            sprite = new PIXI.Sprite(texture);
            // Without an anchor the texture's own (the data file's pivot) applies.
            if (item.ax !== null) sprite.anchor.set(item.ax, item.ay);
        }
        sprite.position.set(item.x, item.y);
        app.stage.addChild(sprite);
        result.sizes.push({ w: sprite.width, h: sprite.height });
    }
    // Each sheet's animations as frame names (each page lists its own frames).
    const all = sheets.flatMap((s) => [s, ...(s.linkedSheets || [])]);
    const nameOf = (t) => scene.items.find((item) => PIXI.Assets.cache.has(item.name) && PIXI.Assets.get(item.name) === t)?.name ?? '?';
    result.animations = all.map((s) => Object.fromEntries(Object.entries(s.animations || {}).map(([a, list]) => [a, list.map(nameOf)])));
    // Each sheet's animations played by an AnimatedSprite, frame by frame.
    result.played = all.map((s) => Object.fromEntries(Object.entries(s.animations || {}).map(([a, list]) => {
        if (list.some((t) => !t)) return [a, null];
        const clip = new PIXI.AnimatedSprite(list);
        const shown = [];
        for (let i = 0; i < clip.totalFrames; ++i) { clip.gotoAndStop(i); shown.push(nameOf(clip.texture)); }
        clip.destroy();
        return [a, shown];
    })));
    app.renderer.render(app.stage);
    result.renderer = app.renderer.type === (PIXI.RendererType ? PIXI.RendererType.WEBGL : PIXI.RENDERER_TYPE.WEBGL) ? 'webgl' : 'other';
    Object.assign(result, readWebGL(app.renderer.gl, scene.width, scene.height));
    return result;
};
