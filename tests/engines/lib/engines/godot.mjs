// Godot 3 loads a SpriteFrames .tres with its own loader (the headless server
// build; the pages imported by its editor first, as in a project) and
// godot/read_atlas.gd reports every AtlasTexture and composes it as
// AtlasTexture draws it: the region at the margin's position inside its size.
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { expectedFrames, suiteRoot, naming } from '../harness.mjs';
import { checkFrames } from '../frames.mjs';
import { decodePng } from '../png.mjs';
import { makeImage } from '../sprites.mjs';
import { expectedAnimations } from '../animations.mjs';

const run = promisify(execFile);

// Runs godot3-server with its settings and caches under `home`. A script
// error leaves it waiting, so every run has a time limit.
function godot(home, args, extraEnv = {}) {
    const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
                  XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), ...extraEnv };
    return run('godot3-server', args, { env, timeout: 90000, maxBuffer: 64 << 20 });
}

// Godot's report on `tresName` in the output folder `out`, which becomes a Godot project.
async function readWithGodot(home, out, tresName) {
    fs.mkdirSync(home, { recursive: true });
    fs.writeFileSync(path.join(out, 'project.godot'), 'config_version=4\n\n[application]\nconfig/name="quench atlas check"\n');
    await godot(home, ['--path', out, '--editor', '--quit']);
    const drawn = path.join(out, 'godot-drawn');
    fs.mkdirSync(drawn, { recursive: true });
    const { stdout } = await godot(home, ['--path', out, '-s', path.join(suiteRoot, 'godot/read_atlas.gd')],
                                   { QUENCH_TRES: `res://${tresName}`, QUENCH_DRAWN: drawn });
    const line = stdout.split('\n').find((l) => l.startsWith('QUENCH '));
    if (!line) throw new Error(`Godot printed no report:\n${stdout}`);
    return JSON.parse(line.slice(7));
}

function checkReport(report, frames, options) {
    const problems = [];
    const byName = new Map();
    for (const [anim, list] of Object.entries(report.animations)) {
        for (const entry of list) {
            if (entry.class !== 'AtlasTexture') { problems.push(`${anim}: a ${entry.class}, not an AtlasTexture`); continue; }
            if (byName.has(entry.name)) problems.push(`${entry.name}: in two animations`);
            byName.set(entry.name, entry);
        }
    }
    const drawn = new Map();
    for (const [name, e] of byName) {
        const [w, h] = e.size;
        // No Godot texture is 0x0: an empty cropped sprite is an AtlasTexture of
        // no page, which Godot sizes 1x1 and draws as nothing.
        const nothing = e.page === '' && frames.some((f) => f.name === name && f.expected.width === 0 && f.expected.height === 0);
        drawn.set(name, nothing ? makeImage(0, 0) : decodePng(fs.readFileSync(e.drawn)));
    }
    problems.push(...checkFrames(drawn, frames));

    // Each animation in play order; "default" holds the frames of none, in any order.
    const names = frames.map((f) => f.name);
    const want = expectedAnimations(names, naming(options).animations);
    const rest = names.filter((n) => !Object.values(want).some((l) => l.includes(n)));
    if (rest.length) want.default = rest;
    for (const [anim, list] of Object.entries(want)) {
        let got = (report.animations[anim] || []).map((e) => e.name);
        if (anim === 'default') { got = got.sort(); list.sort(); }
        if (JSON.stringify(got) !== JSON.stringify(list)) problems.push(`animation ${anim}: [${got}] want [${list}]`);
    }
    for (const anim of Object.keys(report.animations)) if (!want[anim]) problems.push(`unexpected animation ${anim}`);
    return problems;
}

export async function readGodot(home, sprites, out, options) {
    const report = await readWithGodot(home, out, 'atlas.tres');
    return checkReport(report, expectedFrames(sprites, options), options);
}
