// A static file server on 127.0.0.1 and an ephemeral port, for the pages, the
// engines' bundles and the packed atlases. Only files under the given roots are
// served; a path that leaves its root is refused.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const types = {
    '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json',
    '.png': 'image/png', '.webp': 'image/webp', '.css': 'text/css', '.xml': 'application/xml', '.atlas': 'text/plain',
    '.plist': 'application/xml', '.tres': 'text/plain', '.txt': 'text/plain', '.map': 'application/json',
};

// `roots` maps a URL prefix ('/pages/') to a folder. Resolves to { url, close }.
export function serve(roots) {
    const server = http.createServer((req, res) => {
        const url = new URL(req.url, 'http://127.0.0.1');
        let pathname;
        try { pathname = decodeURIComponent(url.pathname); } catch { pathname = ''; }
        const prefix = Object.keys(roots).find((p) => pathname.startsWith(p));
        const root = prefix && path.resolve(roots[prefix]);
        const file = root && path.resolve(root, '.' + pathname.slice(prefix.length - 1));
        if (!file || (file !== root && !file.startsWith(root + path.sep))) {
            res.writeHead(404).end();
            return;
        }
        fs.readFile(file, (err, bytes) => {
            if (err) { res.writeHead(404).end(); return; }
            res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream',
                                 'cache-control': 'no-store' });
            res.end(bytes);
        });
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) });
        });
    });
}
