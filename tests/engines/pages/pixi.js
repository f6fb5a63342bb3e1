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

// scene: { width, height, sheets: [url of a data file], items: [{ name, x, y, ax, ay }],
//          animations: { name: [frame names] } (optional, checked against the sheets' animations) }
window.drawScene = async (scene) => {
    const app = await makeApp(scene.width, scene.height);
    document.body.appendChild(app.canvas || app.view);
    const sheets = [];
    for (const url of scene.sheets) sheets.push(await PIXI.Assets.load(url));
    const result = { sizes: [], missing: [], ambiguous: [], animationProblems: [] };
    for (const item of scene.items) {
        // As a user would: the frame by name from the loader's cache.
        if (!PIXI.Assets.cache.has(item.name)) {
            result.missing.push(item.name);
            result.sizes.push(null);
            continue;
        }
        const sprite = new PIXI.Sprite(PIXI.Assets.get(item.name));
        sprite.anchor.set(item.ax, item.ay);
        sprite.position.set(item.x, item.y);
        app.stage.addChild(sprite);
        result.sizes.push({ w: sprite.width, h: sprite.height });
    }
    // Animations as the spritesheet exposes them: the same textures, in order.
    const all = sheets.flatMap((s) => [s, ...(s.linkedSheets || [])]);
    for (const [anim, names] of Object.entries(scene.animations || {})) {
        const found = all.map((s) => s.animations && s.animations[anim]).filter(Boolean);
        if (found.length !== 1) { result.animationProblems.push(`${anim}: in ${found.length} sheets`); continue; }
        const got = found[0].map((t) => names.find((n) => PIXI.Assets.get(n) === t) || '?');
        if (JSON.stringify(got) !== JSON.stringify(names)) {
            result.animationProblems.push(`${anim}: [${got}] want [${names}]`);
        }
    }
    app.renderer.render(app.stage);
    result.renderer = app.renderer.type === (PIXI.RendererType ? PIXI.RendererType.WEBGL : PIXI.RENDERER_TYPE.WEBGL) ? 'webgl' : 'other';
    Object.assign(result, readWebGL(app.renderer.gl, scene.width, scene.height));
    return result;
};
