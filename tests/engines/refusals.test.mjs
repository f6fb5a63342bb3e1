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
];

for (const r of refused) {
    test(r.options.join(' '), () => {
        assert.deepEqual(expectRefused(work, r.options, r.mention), []);
    });
}
