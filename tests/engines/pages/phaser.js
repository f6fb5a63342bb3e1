// Draws frames with Phaser's own loaders (atlas, multiatlas, atlasXML) and
// Image game objects, with nearest filtering, then reads the canvas back.
'use strict';

// scene: { renderer: 'webgl' | 'canvas', width, height,
//          atlases: [{ key, loader: 'atlas' | 'multiatlas' | 'atlasXML' | 'texture', data, image, path, urls }],
//          ('texture': load.texture's compressed entries, urls = { ASTC: { type, textureURL, atlasURL }, ... })
//          items: [{ name, x, y, ax, ay }] }  (ax, ay null: the frame's own pivot)
// Resolves to the readback plus, per item, the size Phaser gives the frame.
window.drawScene = (scene) => new Promise((resolve, reject) => {
    const result = { sizes: [], missing: [], ambiguous: [] };
    const config = {
        type: scene.renderer === 'webgl' ? Phaser.WEBGL : Phaser.CANVAS,
        width: scene.width,
        height: scene.height,
        transparent: true,
        // Nearest filtering. Not pixelArt: it turns on roundPixels, under which
        // the Canvas renderer stretches every frame by half a pixel (to hide
        // seams between tiles), drawing one column and row of its neighbour.
        // Every position here is a whole pixel anyway.
        antialias: false,
        roundPixels: false,
        banner: false,
        audio: { noAudio: true },
        render: { preserveDrawingBuffer: true, antialias: false, clearBeforeRender: true },
        scene: {
            preload() {
                this.load.on('loaderror', (file) => reject(new Error(`Phaser could not load ${file.src}`)));
                for (const a of scene.atlases) {
                    if (a.loader === 'multiatlas') this.load.multiatlas(a.key, a.data, a.path);
                    else if (a.loader === 'atlasXML') this.load.atlasXML(a.key, a.image, a.data);
                    else if (a.loader === 'texture') this.load.texture(a.key, a.urls);
                    else this.load.atlas(a.key, a.image, a.data);
                }
            },
            create() {
                for (const item of scene.items) {
                    // The frame is looked up as a user would: in whichever atlas holds its name.
                    const keys = scene.atlases.map((a) => a.key).filter((k) => this.textures.get(k).has(item.name));
                    if (keys.length !== 1) {
                        (keys.length ? result.ambiguous : result.missing).push(item.name);
                        result.sizes.push(null);
                        continue;
                    }
                    // A nine-slice is stretched to the size asked, by the frame's own borders.
                    const image = scene.nineSlice
                        ? this.add.nineslice(item.x, item.y, keys[0], item.name, item.w, item.h)
                        : this.add.image(item.x, item.y, keys[0], item.name);
                    // Without an anchor the frame's own pivot applies, as it does for a user.
                    if (item.ax !== null) image.setOrigin(item.ax, item.ay);
                    result.sizes.push({ w: image.width, h: image.height });
                }
                this.game.events.once('postrender', () => {
                    try {
                        const r = this.game.renderer;
                        result.renderer = r.type === Phaser.WEBGL ? 'webgl' : 'canvas';
                        Object.assign(result, scene.renderer === 'webgl' ? readWebGL(r.gl, scene.width, scene.height)
                                                                        : readCanvas2D(this.game.canvas));
                        resolve(result);
                    } catch (e) { reject(e); }
                });
            },
        },
    };
    window.game = new Phaser.Game(config);
});
