// Packs the same generated sprites with `quench pack` and with the npm
// packages maxrects-packer and free-tex-packer-core, and prints occupancy
// (trimmed sprite area over page area) and end-to-end time for each.
//
//   node compare.mjs QUENCH_BINARY NODE_MODULES_DIR SCRATCH_DIR [COUNT]
//
// run.sh sets everything up; the npm packages live outside the repository.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const [quench, modules, scratch, countArg] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), "x.js"));
const { PNG } = require("pngjs");
// maxrects-packer is an ES module.
const { MaxRectsPacker } = await import(path.join(path.resolve(modules), "maxrects-packer", "dist", "maxrects-packer.mjs"));
const { packAsync } = require("free-tex-packer-core");

const count = Number(countArg ?? 1000);
// QUENCH_BENCH_GENERATE_ONLY=1 writes the sprites and stops (for profiling).
const generateOnly = process.env.QUENCH_BENCH_GENERATE_ONLY === "1";

// A small deterministic generator, so every run packs the same sprites.
let seed = 12345;
const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
const uniform = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

// Sides uniform in 8..128 with transparent margins; the content is noise so
// that no two sprites are identical.
const inputDir = path.join(scratch, "sprites");
fs.rmSync(scratch, { recursive: true, force: true });
fs.mkdirSync(inputDir, { recursive: true });
const sprites = [];
let trimmedArea = 0;
for (let i = 0; i < count; ++i) {
    const w = uniform(8, 128), h = uniform(8, 128);
    const l = uniform(0, Math.floor(w / 4)), r = uniform(0, Math.floor(w / 4));
    const t = uniform(0, Math.floor(h / 4)), b = uniform(0, Math.floor(h / 4));
    const png = new PNG({ width: w, height: h });
    png.data.fill(0);
    for (let y = t; y < h - b; ++y)
        for (let x = l; x < w - r; ++x) {
            const o = (y * w + x) * 4;
            png.data[o] = uniform(0, 255), png.data[o + 1] = uniform(0, 255), png.data[o + 2] = uniform(0, 255);
            png.data[o + 3] = 255;
        }
    const name = `sprite${String(i).padStart(4, "0")}.png`;
    fs.writeFileSync(path.join(inputDir, name), PNG.sync.write(png));
    const tw = w - l - r, th = h - t - b;
    sprites.push({ name, w: tw, h: th });
    trimmedArea += tw * th;
}

if (generateOnly) {
    console.log(`${count} sprites in ${inputDir}`);
    process.exit(0);
}

const configs = [
    { name: "single page", max: 4096, rotate: false, padding: 0 },
    { name: "rotation", max: 4096, rotate: true, padding: 0 },
    { name: "padding 2", max: 4096, rotate: false, padding: 2 },
    { name: "1024x1024 multipack", max: 1024, rotate: false, padding: 0 },
];

const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
const pct = (x) => (100 * x).toFixed(2) + "%";

function runQuench(c) {
    const out = path.join(scratch, "quench-out");
    const args = ["pack", inputDir, "-o", out, "--max-size", String(c.max), "--padding", String(c.padding)];
    if (c.rotate) args.push("--rotate");
    const start = process.hrtime.bigint();
    const run = spawnSync(quench, args, { encoding: "utf8" });
    const time = seconds(start);
    if (run.status !== 0) throw new Error("quench pack failed: " + run.stderr);
    let pageArea = 0, pages = 0;
    for (const f of fs.readdirSync(out).filter((f) => f.endsWith(".json"))) {
        const meta = JSON.parse(fs.readFileSync(path.join(out, f), "utf8")).meta;
        pageArea += meta.size.w * meta.size.h;
        ++pages;
    }
    fs.rmSync(out, { recursive: true, force: true });
    return { occupancy: trimmedArea / pageArea, pages, time };
}

// The layout alone (it neither reads nor writes images): its best logic.
function runMaxRects(c) {
    let best = null;
    for (const logic of [0, 1, 2]) {
        const start = process.hrtime.bigint();
        const packer = new MaxRectsPacker(c.max, c.max, c.padding, {
            smart: true, pot: false, square: false, allowRotation: c.rotate, logic });
        packer.addArray(sprites.map((s) => ({ width: s.w, height: s.h, data: s.name })));
        const time = seconds(start);
        const pageArea = packer.bins.reduce((a, bin) => a + bin.width * bin.height, 0);
        const result = { occupancy: trimmedArea / pageArea, pages: packer.bins.length, time, how: `logic ${logic}` };
        if (!best || result.occupancy > best.occupancy) best = result;
    }
    return best;
}

// The whole job: read the files, trim, pack, compose, encode, write.
async function runFreeTex(c) {
    const out = path.join(scratch, "free-tex-out");
    fs.mkdirSync(out, { recursive: true });
    const start = process.hrtime.bigint();
    const images = fs.readdirSync(inputDir).sort().map((f) => ({ path: f, contents: fs.readFileSync(path.join(inputDir, f)) }));
    const files = await packAsync(images, {
        textureName: "atlas", width: c.max, height: c.max, fixedSize: false, powerOfTwo: false,
        padding: c.padding, allowRotation: c.rotate, detectIdentical: true, allowTrim: true,
        exporter: "JsonHash", packer: "OptimalPacker" });
    for (const f of files) fs.writeFileSync(path.join(out, f.name), f.buffer);
    const time = seconds(start);
    let pageArea = 0, pages = 0;
    for (const f of files.filter((f) => f.name.endsWith(".json"))) {
        const meta = JSON.parse(f.buffer.toString("utf8")).meta;
        pageArea += meta.size.w * meta.size.h;
        ++pages;
    }
    fs.rmSync(out, { recursive: true, force: true });
    return { occupancy: trimmedArea / pageArea, pages, time };
}

console.log(`${count} sprites, sides 8..128 with transparent margins, ${(trimmedArea / 1e6).toFixed(2)} Mpixel trimmed\n`);
console.log("configuration        | quench pack               | maxrects-packer (layout only) | free-tex-packer-core      | speed-up");
console.log("---------------------|---------------------------|-------------------------------|---------------------------|---------");
for (const c of configs) {
    const q = runQuench(c);
    const m = runMaxRects(c);
    const f = await runFreeTex(c);
    const cell = (r) => `${pct(r.occupancy)} ${r.pages}p ${(r.time * 1000).toFixed(0)} ms`.padEnd(25);
    console.log(`${c.name.padEnd(20)} | ${cell(q)} | ${cell(m).padEnd(29)} | ${cell(f)} | ${(f.time / q.time).toFixed(1)}x`);
}
fs.rmSync(scratch, { recursive: true, force: true });
