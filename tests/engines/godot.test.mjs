// Godot 3: the SpriteFrames .tres loads with Godot's own loader; every
// AtlasTexture's region and margin, composed as AtlasTexture draws them,
// equals its source sprite, and each animation holds its numbered frames in
// order. (AtlasTexture has no rotation; the refusal is in refusals.test.mjs.)
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { scratch, packCase } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { readGodot } from './lib/engines/godot.mjs';

const work = scratch('godot');
const home = path.join(work.dir, 'home');
const cases = [...layouts.filter((l) => !l.options.includes('--rotate')), { label: 'no animations', options: ['--no-animations'] }];

describe('Godot 3 SpriteFrames', { concurrency: 4 }, () => {
    for (const layout of cases) {
        test(layout.label, async () => {
            const options = ['--format', 'godot3', ...layout.options];
            const out = packCase(work, layout.label, options);
            assert.deepEqual(await readGodot(home, work.sprites, out, options), []);
        });
    }
});
