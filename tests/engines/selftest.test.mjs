// The suite tests itself: in every format, an atlas broken by one pixel of
// trim offset, one pixel of source size, or a region turned by 180 degrees on
// its page must be caught by the same check that passes the real output, and
// only the broken frame may differ.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { scratch, startBrowser, packCase, frameName } from './lib/harness.mjs';
import { turnSprite180, nudge } from './lib/breakage.mjs';
import { drawWithPhaser } from './lib/engines/phaser.mjs';
import { drawWithPixi } from './lib/engines/pixi.mjs';
import { drawWithSpine } from './lib/engines/spine.mjs';
import { readGodot } from './lib/engines/godot.mjs';
import { readCocos2d } from './lib/engines/cocos2d.mjs';
import { readStarling } from './lib/engines/starling.mjs';
import { drawWithCss } from './lib/engines/css.mjs';

const work = scratch('selftest');
let ctx;
before(async () => { ctx = await startBrowser(work.dir); });
after(async () => { await ctx?.close(); });

const victim = 'hero.png';
const sprite = work.sprites.find((s) => s.name === victim).image;

// Per format: the data file, how to check it, and where the victim's trim
// offset and source size are written (the entry's anchor, the field, which number).
const jsonHash = {
    file: 'atlas.json', anchor: /"hero\.png"/,
    offset: { field: /"spriteSourceSize": \{[^}]*\}/, n: 0 }, size: { field: /"sourceSize": \{[^}]*\}/, n: 0 },
};
const formats = [
    { label: 'json-hash in Phaser 3 WebGL', format: 'json-hash', ...jsonHash,
      check: (out, o) => drawWithPhaser(ctx, work.sprites, out, 'json-hash', o, 'webgl') },
    { label: 'json-hash in PixiJS 8', format: 'json-hash', rotate: true, ...jsonHash,
      check: (out, o) => drawWithPixi(ctx, work.sprites, out, 8, o) },
    { label: 'spine in the Spine runtime', format: 'spine', rotate: true, file: 'atlas.atlas', anchor: /^hero$/m,
      offset: { field: /offsets: .*/, n: 0 }, size: { field: /offsets: .*/, n: 2 },
      check: (out, o) => drawWithSpine(ctx, work.sprites, out, o) },
    { label: 'libgdx in the Spine runtime', format: 'libgdx', file: 'atlas.atlas', anchor: /^hero$/m,
      offset: { field: /offset: .*/, n: 0 }, size: { field: /orig: .*/, n: 0 },
      check: (out, o) => drawWithSpine(ctx, work.sprites, out, o) },
    { label: 'godot3 in Godot', format: 'godot3', file: 'atlas.tres', anchor: /resource_name = "hero\.png"/,
      offset: { field: /margin = Rect2\(.*\)/, n: 0 }, size: { field: /margin = Rect2\(.*\)/, n: 2 },
      check: (out, o) => readGodot(path.join(work.dir, 'home'), work.sprites, out, o) },
    { label: 'cocos2d by its definition', format: 'cocos2d', rotate: true, file: 'atlas.plist', anchor: /<key>hero\.png<\/key>/,
      offset: { field: /<key>spriteOffset<\/key>\s*<string>[^<]*/, n: 0 },
      size: { field: /<key>spriteSourceSize<\/key>\s*<string>[^<]*/, n: 0 },
      check: (out, o) => readCocos2d(work.sprites, out, o) },
    { label: 'starling by its definition', format: 'starling', rotate: true, file: 'atlas.xml', anchor: /name="hero\.png"/,
      offset: { field: /frameX="[^"]*"/, n: 0, delta: -1 }, size: { field: /frameWidth="[^"]*"/, n: 0 },
      check: (out, o) => readStarling(work.sprites, out, o) },
    // CSS has no trim offset: its background position stands in for it.
    { label: 'css in Chromium', format: 'css', options: ['--trim', 'crop'], file: 'atlas.css', anchor: /\.hero\\\.png/,
      offset: { field: /background: url\([^)]*\) \S+/, n: 0 }, size: { field: /width: \d+/, n: 0 },
      check: (out, o) => drawWithCss(ctx, work.sprites, out, o) },
];

for (const f of formats) {
    describe(`broken atlases are caught: ${f.label}`, { concurrency: 4 }, () => {
        for (const rotate of f.rotate ? [false, true] : [false]) {
            const breakages = [
                { label: 'unbroken', clean: true, apply: () => {} },  // guards the guard: the same case draws exactly
                { label: 'trim offset +1', apply: (out) => nudge(path.join(out, f.file), { anchor: f.anchor, delta: 1, ...f.offset }) },
                { label: 'source size +1', apply: (out) => nudge(path.join(out, f.file), { anchor: f.anchor, delta: 1, ...f.size }) },
                { label: 'region turned 180°', apply: (out) => turnSprite180(out, sprite) },
            ];
            for (const b of breakages) {
                test(`${b.label}${rotate ? ', rotated frame' : ''}`, async () => {
                    const options = ['--format', f.format, ...(f.options || []), ...(rotate ? ['--rotate'] : [])];
                    const out = packCase(work, `${f.format}-${b.label}-${rotate}-${f.label}`, options);
                    b.apply(out);
                    const problems = await f.check(out, options);
                    if (b.clean) { assert.deepEqual(problems, []); return; }
                    assert.ok(problems.length > 0, 'the broken atlas drew exactly');
                    const name = frameName(victim, options);
                    assert.ok(problems.every((p) => p.startsWith(`${name} `) || p.startsWith(`${name}:`) ||
                                                    p.startsWith('the drawing is in')),
                              `only ${name} differs:\n${problems.join('\n')}`);
                });
            }
        }
    });
}
