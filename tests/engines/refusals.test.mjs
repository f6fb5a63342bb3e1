// A combination a format cannot express is a usage error (exit 2) naming the
// format and the option, and writes nothing: never a file that loads and
// draws wrong.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scratch, expectRefused } from './lib/harness.mjs';

const work = scratch('refusals');

const refused = [
    // Phaser's parsers swap a rotated frame's texture coordinates and never turn the quad.
    { options: ['--format', 'phaser3', '--rotate'], mention: ['phaser3', '--rotate'] },
    // AtlasTexture has no rotation.
    { options: ['--format', 'godot3', '--rotate'], mention: ['godot3', '--rotate'] },
    { options: ['--format', 'godot4', '--rotate'], mention: ['godot4', '--rotate'] },
    // A CSS background has neither rotation nor a trim offset.
    { options: ['--format', 'css', '--trim', 'crop', '--rotate'], mention: ['css', '--rotate'] },
    { options: ['--format', 'css', '--trim', 'trim'], mention: ['css', 'trim'] },
    // Premultiplied pages where the engine premultiplies every page as it
    // loads it (Phaser, cocos2d-x, Starling, browsers) or cannot be told
    // (libGDX's classic syntax, Godot).
    ...['phaser3', 'json-array', 'cocos2d', 'starling', 'libgdx', 'godot3', 'godot4'].map((format) => (
        { options: ['--format', format, '--premultiply'], mention: [format, '--premultiply', 'cannot tell its engine'] })),
    { options: ['--format', 'css', '--trim', 'crop', '--premultiply'], mention: ['css', '--premultiply'] },
    // A scaled atlas a browser would draw smaller.
    { options: ['--format', 'css', '--trim', 'crop', '--scale', '0.5'], mention: ['css', '--scale'] },
];

for (const r of refused) {
    test(r.options.join(' '), () => {
        assert.deepEqual(expectRefused(work, r.options, r.mention), []);
    });
}
