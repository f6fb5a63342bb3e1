// libGDX's lookups on a default libgdx .atlas, by a model of TextureAtlas
// written from libGDX's documentation: regions sorted by index (no index
// last), findRegion(name) the first of that name, findRegion(name, index)
// the one with that index too, findRegions(name) all of that name. The file
// is parsed by spine-core's TextureAtlas, which reads the same syntax. Names
// have no extension and an index only from a trailing "_N", as libGDX's own
// packer writes them; "walk3" and "run-2" stay whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { TextureAtlas } from '@esotericsoftware/spine-core';
import { scratch, packCase } from './lib/harness.mjs';
import { writeSprites, spriteSet, skeletonSprites } from './lib/sprites.mjs';

const work = scratch('libgdx');

function libgdxAtlas(file) {
    const regions = new TextureAtlas(fs.readFileSync(file, 'utf8')).regions.map((r) => ({ name: r.name, index: r.index }));
    const key = (r) => (r.index === -1 ? Infinity : r.index);
    regions.sort((a, b) => key(a) - key(b));
    return {
        findRegion: (name, index) => regions.find((r) => r.name === name && (index === undefined || r.index === index)) ?? null,
        findRegions: (name) => regions.filter((r) => r.name === name).map((r) => r.index),
        names: () => regions.map((r) => r.name),
    };
}

const dir = path.join(work.dir, 'gdx-sprites');
const sprites = writeSprites(dir, [...spriteSet(), ...skeletonSprites().filter((s) => s.name === 'walk3.png'),
                                   { name: 'boss_7.png', image: spriteSet()[0].image }]);

for (const options of [[], ['--max-size', '64', '--rotate']]) {
    test(`findRegion and findRegions ${options.join(' ') || 'by default'}`, () => {
        const out = packCase(work, `gdx-${options.join('_')}`, ['--format', 'libgdx', ...options], dir);
        const atlas = libgdxAtlas(path.join(out, 'atlas.atlas'));
        assert.equal(atlas.names().length, sprites.length);
        assert.ok(atlas.names().every((n) => !n.endsWith('.png')), atlas.names().join(' '));
        assert.deepEqual(atlas.findRegions('walk'), [1, 2, 3, 10, 11]);
        assert.deepEqual(atlas.findRegion('walk', 10), { name: 'walk', index: 10 });
        assert.equal(atlas.findRegion('walk_10'), null);
        // No '_' before the number: the whole name, no index.
        assert.deepEqual(atlas.findRegion('walk3'), { name: 'walk3', index: -1 });
        assert.deepEqual(atlas.findRegion('run-2'), { name: 'run-2', index: -1 });
        assert.deepEqual(atlas.findRegions('run'), []);
        // A single "_N" frame gets its index too, as libGDX's packer gives it.
        assert.deepEqual(atlas.findRegion('boss'), { name: 'boss', index: 7 });
        assert.deepEqual(atlas.findRegion('ui/button'), { name: 'ui/button', index: -1 });
    });
}

test('options override the defaults', () => {
    const out = packCase(work, 'gdx-kept', ['--format', 'libgdx', '--keep-extension', '--no-animations'], dir);
    const atlas = libgdxAtlas(path.join(out, 'atlas.atlas'));
    assert.deepEqual(atlas.findRegion('walk_10.png'), { name: 'walk_10.png', index: -1 });
    assert.deepEqual(atlas.findRegions('walk'), []);
});
