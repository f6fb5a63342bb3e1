// Debian's Chromium, headless, driven over the DevTools protocol; never a
// downloaded browser. Each launch gets a fresh profile folder.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

function findOnPath(names) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        for (const name of names) {
            const file = path.join(dir, name);
            try { fs.accessSync(file, fs.constants.X_OK); return file; } catch { /* next */ }
        }
    }
    throw new Error(`none of ${names.join(', ')} is on PATH (scripts/engine-tests.sh installs Debian's chromium)`);
}

export async function launchBrowser() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quench-engines-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', `--user-data-dir=${profile}`,
                  // WebGL without a GPU: the software rasteriser.
                  '--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
    // The sandbox cannot start as root; anyone else keeps it.
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    const browser = await puppeteer.launch({ executablePath: findOnPath(['chromium', 'chromium-browser']),
                                             headless: true, args, userDataDir: profile });
    return {
        browser,
        async close() {
            await browser.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}

// Opens `url` in a new tab and records what the page prints to its console,
// so a failing case can show the engine's own complaints.
export async function openPage(browser, url) {
    const page = await browser.newPage();
    const log = [];
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warn') log.push(`${m.type()}: ${m.text()}`); });
    page.on('pageerror', (e) => log.push(`pageerror: ${e.message}`));
    page.on('requestfailed', (r) => log.push(`requestfailed: ${r.url()}`));
    await page.goto(url, { waitUntil: 'load' });
    return { page, log };
}
