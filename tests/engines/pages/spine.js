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

// A skeleton as the Spine editor exports it, loaded by the runtime's own
// SkeletonJson and AtlasAttachmentLoader: each item becomes a slot with a
// region attachment found by its image path (`path`), or by a sequence's base
// path plus zero-padded numbers (`sequence`: { count, start, digits, setup },
// the frame shown in the setup pose). Positions and sizes are in skeleton
// units at full size; the loader's scale (scene.scale) makes them the
// atlas's pixels, as users load a smaller atlas.
// scene: { width, height, atlas, scale, items: [{ name, x, y, ax, ay, w, h, path, sequence }] }
window.drawSkeletonScene = async (scene) => {
    const text = await (await fetch(scene.atlas)).text();
    const atlas = new spine.TextureAtlas(text);
    const base = scene.atlas.slice(0, scene.atlas.lastIndexOf('/') + 1);
    for (const page of atlas.pages) page.setTexture(new spine.CanvasTexture(await loadImage(base + page.name)));

    spine.Skeleton.yDown = true;
    const unit = 1 / scene.scale;
    const slots = [], attachments = {};
    scene.items.forEach((item, i) => {
        slots.push({ name: `slot${i}`, bone: 'root', attachment: `frame${i}` });
        // A region attachment is centred on its position; y up in the bone's space.
        const attachment = { path: item.path, width: item.w * unit, height: item.h * unit,
                             x: (item.x + (0.5 - item.ax) * item.w) * unit, y: -(item.y + (0.5 - item.ay) * item.h) * unit };
        if (item.sequence) attachment.sequence = item.sequence;
        attachments[`slot${i}`] = { [`frame${i}`]: attachment };
    });
    const exported = { skeleton: { spine: '4.2.00' }, bones: [{ name: 'root' }], slots,
                       skins: [{ name: 'default', attachments }] };
    const loader = new spine.SkeletonJson(new spine.AtlasAttachmentLoader(atlas));
    loader.scale = scene.scale;
    const result = { sizes: scene.items.map(() => null), missing: [], ambiguous: [] };
    let data;
    try {
        data = loader.readSkeletonData(JSON.stringify(exported));
    } catch (e) {
        result.missing.push(`the skeleton: ${e.message}`);
        return Object.assign(result, { width: 0, height: 0, pixels: '' });
    }
    const skeleton = new spine.Skeleton(data);
    skeleton.setToSetupPose();
    skeleton.updateWorldTransform(spine.Physics ? spine.Physics.none : undefined);
    skeleton.slots.forEach((slot, i) => {
        const a = slot.getAttachment();
        result.sizes[i] = { w: a.width, h: a.height };
    });
    const canvas = document.createElement('canvas');
    canvas.width = scene.width;
    canvas.height = scene.height;
    document.body.appendChild(canvas);
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = false;
    const renderer = new spine.SkeletonRenderer(ctx);
    renderer.triangleRendering = false;
    renderer.draw(skeleton);
    result.renderer = 'canvas';
    Object.assign(result, readCanvas2D(canvas));
    return result;
};
