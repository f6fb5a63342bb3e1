// Draws atlas regions with spine-webgl: spine-core parses the .atlas, each
// frame becomes a RegionAttachment sized to the region's original size, and
// the SceneRenderer draws the skeleton with nearest filtering, blending as
// the pages say (premultiplied where the atlas says "pma: true").
'use strict';

function loadImage(url) {
    return new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = () => reject(new Error(`cannot load ${url}`));
        img.src = url;
    });
}

// scene: { width, height, atlas: url, items: [{ name, region, index, x, y, ax, ay }] }
window.drawScene = async (scene) => {
    const canvas = document.createElement('canvas');
    canvas.width = scene.width;
    canvas.height = scene.height;
    document.body.appendChild(canvas);
    const context = new spine.ManagedWebGLRenderingContext(canvas, { alpha: true, premultipliedAlpha: true,
                                                                    preserveDrawingBuffer: true, antialias: false });
    const text = await (await fetch(scene.atlas)).text();
    const atlas = new spine.TextureAtlas(text);
    const base = scene.atlas.slice(0, scene.atlas.lastIndexOf('/') + 1);
    for (const page of atlas.pages) {
        const texture = new spine.GLTexture(context, await loadImage(base + page.name));
        texture.setFilters(spine.TextureFilter.Nearest, spine.TextureFilter.Nearest);
        page.setTexture(texture);
    }

    // World y points up; the camera shows (0, 0)..(width, height).
    const data = new spine.SkeletonData();
    const root = new spine.BoneData(0, 'root', null);
    data.bones.push(root);
    const skin = new spine.Skin('default');
    const result = { sizes: [], missing: [], ambiguous: [] };
    scene.items.forEach((item, i) => {
        const found = atlas.regions.filter((r) => r.name === item.region && (item.index === null || r.index === item.index));
        result.sizes.push(null);
        if (found.length !== 1) { (found.length ? result.ambiguous : result.missing).push(item.name); return; }
        const region = found[0];
        const slot = new spine.SlotData(data.slots.length, `slot${i}`, root);
        slot.attachmentName = `frame${i}`;
        data.slots.push(slot);
        const attachment = new spine.RegionAttachment(`frame${i}`, item.region);
        attachment.region = region;
        attachment.width = region.originalWidth;
        attachment.height = region.originalHeight;
        attachment.x = item.x + (0.5 - item.ax) * region.originalWidth;
        attachment.y = scene.height - (item.y + (0.5 - item.ay) * region.originalHeight);
        attachment.updateRegion();
        skin.setAttachment(slot.index, slot.attachmentName, attachment);
        result.sizes[i] = { w: region.originalWidth, h: region.originalHeight };
    });
    data.skins.push(skin);
    data.defaultSkin = skin;
    const skeleton = new spine.Skeleton(data);
    skeleton.setToSetupPose();
    skeleton.updateWorldTransform(spine.Physics ? spine.Physics.none : undefined);

    const renderer = new spine.SceneRenderer(canvas, context, false);
    renderer.camera.setViewport(scene.width, scene.height);
    renderer.camera.position.set(scene.width / 2, scene.height / 2, 0);
    renderer.camera.update();
    const gl = context.gl;
    gl.viewport(0, 0, scene.width, scene.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    renderer.begin();
    // As a spine-webgl application does: premultiplied blending for pages that say "pma".
    renderer.drawSkeleton(skeleton, atlas.pages.every((p) => p.pma));
    renderer.end();
    result.renderer = 'webgl';
    Object.assign(result, readWebGL(gl, scene.width, scene.height));
    return result;
};
