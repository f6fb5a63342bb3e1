// Draws atlas regions with the Spine runtime: spine-core parses the .atlas,
// each frame becomes a RegionAttachment on a slot of one skeleton (sized to
// the region's original size, as the editor does), and spine-canvas's
// SkeletonRenderer draws the skeleton with nearest filtering.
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
// `region` and `index` name the atlas region (index null for a frame of no sequence).
window.drawScene = async (scene) => {
    const text = await (await fetch(scene.atlas)).text();
    const atlas = new spine.TextureAtlas(text);
    const base = scene.atlas.slice(0, scene.atlas.lastIndexOf('/') + 1);
    for (const page of atlas.pages) page.setTexture(new spine.CanvasTexture(await loadImage(base + page.name)));

    // World y points down, as on the canvas.
    spine.Skeleton.yDown = true;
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
        // A region attachment is centred on its position; y up in the bone's space.
        attachment.x = item.x + (0.5 - item.ax) * region.originalWidth;
        attachment.y = -(item.y + (0.5 - item.ay) * region.originalHeight);
        attachment.updateRegion();
        skin.setAttachment(slot.index, slot.attachmentName, attachment);
        result.sizes[i] = { w: region.originalWidth, h: region.originalHeight };
        // Fields the runtime keeps without using (nine-slice "split", "pad").
        (result.fields ||= {})[item.name] = Object.fromEntries((region.names || []).map((n, k) => [n, region.values[k]]));
    });
    data.skins.push(skin);
    data.defaultSkin = skin;
    const skeleton = new spine.Skeleton(data);
    skeleton.setToSetupPose();
    skeleton.updateWorldTransform(spine.Physics ? spine.Physics.none : undefined);

    const canvas = document.createElement('canvas');
    canvas.width = scene.width;
    canvas.height = scene.height;
    document.body.appendChild(canvas);
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = false;  // nearest filtering
    const renderer = new spine.SkeletonRenderer(ctx);
    renderer.triangleRendering = false;
    renderer.draw(skeleton);
    result.renderer = 'canvas';
    Object.assign(result, readCanvas2D(canvas));
    return result;
};
