// The formats checked by their own definition, with a parser but no engine:
// cocos2d's plist (format 3), and Starling XML in every layout (trimmed and
// rotated frames included, which Phaser's XML loader cannot draw), pivots too.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { scratch, packCase } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { readCocos2d } from './lib/engines/cocos2d.mjs';
import { readStarling } from './lib/engines/starling.mjs';

const work = scratch('definitions');

const pivot = { label: 'pivot', options: ['--pivot', '0.25,1', '--rotate'] };

for (const [format, read, extra] of [['cocos2d', readCocos2d, [pivot]], ['starling', readStarling, [pivot]]]) {
    describe(`${format} by its definition`, { concurrency: 4 }, () => {
        for (const layout of [...layouts, ...extra]) {
            test(layout.label, () => {
                const options = ['--format', format, ...layout.options];
                const out = packCase(work, `${format}-${layout.label}`, options);
                assert.deepEqual(read(work.sprites, out, options), []);
            });
        }
    });
}
