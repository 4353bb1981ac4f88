// A static server for installer/ui on 127.0.0.1 that sends the page's content security policy,
// as the program's shell does, and logs every request path.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const UI_DIR = path.resolve(__dirname, '../../../installer/ui');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
};

// The shell's bridge sources, as the program's policy names them; the page itself fetches nothing.
const IPC_SOURCES = 'ipc: ipc://localhost';

function scriptHash(file) {
  const text = fs.readFileSync(path.join(UI_DIR, file), 'utf8').replace(/\r\n/g, '\n');
  return `'sha256-${crypto.createHash('sha256').update(text).digest('base64')}'`;
}

function contentSecurityPolicy() {
  const directives = {
    'frame-ancestors': "'none'",
    'connect-src': IPC_SOURCES,
    'base-uri': "'self'",
    'default-src': "'self'",
    'form-action': "'none'",
    'img-src': "'self' data:",
    'object-src': "'none'",
    'style-src': "'self'",
    'script-src': ["'self'", scriptHash('preview.js'), scriptHash('setup.js')].join(' '),
    'font-src': "'self'",
  };
  return Object.entries(directives)
    .map(([name, sources]) => `${name} ${sources}`)
    .join('; ');
}

// fontDelayMs holds back every font response, so that a page that does not wait for its fonts
// would be caught reporting ready too early.
async function startServer({ fontDelayMs = 0 } = {}) {
  const policy = contentSecurityPolicy();
  const requests = [];

  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    requests.push(urlPath);
    const file = path.join(UI_DIR, urlPath === '/' ? 'index.html' : urlPath);
    if (!file.startsWith(UI_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[path.extname(file)] || 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = policy;
    const send = () => res.writeHead(200, headers).end(fs.readFileSync(file));
    if (type === 'font/ttf' && fontDelayMs > 0) setTimeout(send, fontDelayMs);
    else send();
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    policy,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

module.exports = { startServer, UI_DIR };
