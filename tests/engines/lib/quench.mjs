// Runs the real quench binary with an argument vector (no shell).
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const quenchPath = process.env.QUENCH_TOOL || path.join(repoRoot, 'build/release/host/tool/quench');
export const workRoot = process.env.QUENCH_ENGINE_WORK || path.join(repoRoot, 'build/engines');

export function runQuench(args) {
    const r = spawnSync(quenchPath, args, { encoding: 'utf8' });
    if (r.error) throw new Error(`cannot run ${quenchPath}: ${r.error.message} (build it first)`);
    return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// Packs `inputDir` into `outDir` with `options`; throws with the tool's message unless it succeeds.
export function pack(inputDir, outDir, options) {
    const r = runQuench(['pack', ...options, inputDir, '-o', outDir]);
    if (r.status !== 0) throw new Error(`quench pack ${options.join(' ')} exited ${r.status}: ${r.stderr}`);
    return r;
}
