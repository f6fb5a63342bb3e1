// Godot 3: the SpriteFrames .tres loads with Godot's own loader (headless
// server build, pages imported by its editor); every AtlasTexture's region and
// margin, composed as AtlasTexture draws them, equals the source sprite, and
// the animations hold the numbered frames in order.
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { scratch, packCase, expectedFrames, expectRefused, suiteRoot } from './lib/harness.mjs';
import { layouts } from './lib/cases.mjs';
import { checkFrames } from './lib/frames.mjs';
import { makeImage } from './lib/sprites.mjs';
import { decodePng } from './lib/png.mjs';
import { expectedAnimations } from './lib/animations.mjs';

const run = promisify(execFile);
const work = scratch('godot');
const home = path.join(work.dir, 'home');  // Godot's settings and caches stay in the scratch folder
const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
              XDG_CACHE_HOME: path.join(home, 'cache') };

// Runs godot3-server; a script error leaves it waiting, so every run has a time limit.
function godot(args, extraEnv = {}) {
    return run('godot3-server', args, { env: { ...env, ...extraEnv }, timeout: 90000, maxBuffer: 64 << 20 });
}

// Loads `tresName` inside the output folder `out` and returns Godot's report.
async function readWithGodot(out, tresName) {
    fs.writeFileSync(path.join(out, 'project.godot'), 'config_version=4\n\n[application]\nconfig/name="quench atlas check"\n');
    await godot(['--path', out, '--editor', '--quit']);  // imports the pages as the editor would
    const drawn = path.join(out, 'godot-drawn');
    fs.mkdirSync(drawn, { recursive: true });
    const { stdout } = await godot(['--path', out, '-s', path.join(suiteRoot, 'godot/read_atlas.gd')],
                                   { QUENCH_TRES: `res://${tresName}`, QUENCH_DRAWN: drawn });
    const line = stdout.split('\n').find((l) => l.startsWith('QUENCH '));
    if (!line) throw new Error(`Godot printed no report:\n${stdout}`);
    return JSON.parse(line.slice(7));
}

export function checkGodotReport(report, frames) {
    const problems = [];
    const byName = new Map();
    for (const [anim, list] of Object.entries(report.animations)) {
        for (const entry of list) {
            if (entry.class !== 'AtlasTexture') { problems.push(`${anim}: a ${entry.class}, not an AtlasTexture`); continue; }
            if (byName.has(entry.name)) problems.push(`${entry.name}: in two animations`);
            byName.set(entry.name, { ...entry, anim });
        }
    }
    // Each frame as Godot composed it: a PNG, or nothing for a texture of no pixels.
    const drawn = new Map();
    for (const [name, e] of byName) {
        const [w, h] = e.size;
        drawn.set(name, w && h ? decodePng(fs.readFileSync(e.drawn)) : makeImage(w, h));
    }
    problems.push(...checkFrames(drawn, frames));
    const want = expectedAnimations(frames.map((f) => f.name));
    const rest = frames.map((f) => f.name).filter((n) => !Object.values(want).some((l) => l.includes(n)));
    if (rest.length) want.default = rest;
    for (const [anim, names] of Object.entries(want)) {
        const got = (report.animations[anim] || []).map((e) => e.name);
        const sortedRest = anim === 'default' ? [...got].sort() : got;  // "default" has no play order to check
        const wanted = anim === 'default' ? [...names].sort() : names;
        if (JSON.stringify(sortedRest) !== JSON.stringify(wanted)) problems.push(`animation ${anim}: [${got}] want [${names}]`);
    }
    for (const anim of Object.keys(report.animations)) if (!want[anim]) problems.push(`unexpected animation ${anim}`);
    return problems;
}

describe('Godot 3 SpriteFrames', { concurrency: 4 }, () => {
    before(() => fs.mkdirSync(home, { recursive: true }));
    for (const layout of layouts.filter((l) => !l.options.includes('--rotate'))) {
        test(layout.label, async () => {
            const options = ['--format', 'godot3', ...layout.options];
            const out = packCase(work, layout.label, options);
            const report = await readWithGodot(out, 'atlas.tres');
            assert.deepEqual(checkGodotReport(report, expectedFrames(work.sprites, options)), []);
        });
    }
    test('rotation is refused', () => {
        assert.deepEqual(expectRefused(work, ['--format', 'godot3', '--rotate'], ['godot3', '--rotate']), []);
    });
});
