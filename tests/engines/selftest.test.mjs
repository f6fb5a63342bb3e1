// The suite tests itself: an atlas broken by one pixel of trim offset, one
// pixel of source size, or a region turned by 180 degrees on its page must be
// caught by the same comparison that passes the real output.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { scratch, startBrowser, packCase, expectedFrames, drawAndCompare, readJson } from './lib/harness.mjs';
import { turnRegion180, editText } from './lib/breakage.mjs';

const work = scratch('selftest');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

// Changes one frame's entry in a json-hash file.
const editFrame = (name, change) => (text) => {
    const json = JSON.parse(text);
    change(json.frames[name]);
    return JSON.stringify(json);
};

const victim = 'hero.png';
const breakages = [
    { label: 'unbroken', apply: () => {}, clean: true },  // guards the guard: the same case drawn exactly
    { label: 'trim offset +1', apply: (file) => editText(file, editFrame(victim, (f) => { f.spriteSourceSize.x += 1; })) },
    { label: 'trim offset +1 down', apply: (file) => editText(file, editFrame(victim, (f) => { f.spriteSourceSize.y += 1; })) },
    { label: 'source size +1', apply: (file) => editText(file, editFrame(victim, (f) => { f.sourceSize.w += 1; })) },
    { label: 'source height +1', apply: (file) => editText(file, editFrame(victim, (f) => { f.sourceSize.h += 1; })) },
    { label: 'region turned 180°', apply: (file) => {
        const f = readJson(file).frames[victim];
        const r = f.rotated ? { x: f.frame.x, y: f.frame.y, w: f.frame.h, h: f.frame.w } : f.frame;
        turnRegion180(path.join(path.dirname(file), readJson(file).meta.image), r);
    } },
];

const engines = [
    { label: 'Phaser 3 WebGL', page: 'phaser', scene: (out) => ({ renderer: 'webgl', atlases: [
        { key: 'atlas', loader: 'atlas', data: ctx.workUrl(path.join(out, 'atlas.json')), image: ctx.workUrl(path.join(out, 'atlas.png')) }] }) },
    { label: 'PixiJS 8', page: 'pixi8', rotate: true, scene: (out) => ({ renderer: 'webgl', sheets: [ctx.workUrl(path.join(out, 'atlas.json'))] }) },
];

for (const engine of engines) {
    describe(`broken atlases are caught in ${engine.label}`, { concurrency: 4 }, () => {
        for (const rotate of engine.rotate ? [false, true] : [false]) {
            for (const breakage of breakages) {
                test(`${breakage.label}${rotate ? ', rotated frame' : ''}`, async () => {
                    const options = rotate ? ['--rotate'] : [];
                    const out = packCase(work, `${engine.page}-${breakage.label}-${rotate}`, options);
                    const file = path.join(out, 'atlas.json');
                    // The victim must be turned on the page when the case says so, or the case tests nothing new.
                    assert.equal(readJson(file).frames[victim].rotated, rotate);
                    breakage.apply(file);
                    const problems = await drawAndCompare(ctx, engine.page, expectedFrames(work.sprites, options), engine.scene(out));
                    if (breakage.clean) { assert.deepEqual(problems, []); return; }
                    assert.ok(problems.length > 0, 'the broken atlas drew exactly');
                    assert.ok(problems.every((p) => p.startsWith(victim)), `only ${victim} differs:\n${problems.join('\n')}`);
                });
            }
        }
    });
}
