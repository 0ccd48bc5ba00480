// What the page's tests and its benchmark share: the built page served from
// a static server of their own (no special headers, as any host serves it),
// the system's Chromium, headless, driven by puppeteer-core, and the page's
// terminal emulator read back row by row.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');

const kinds = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
};

// Serves `folder` on a free port of 127.0.0.1; resolves to { url, close }.
function serve(folder) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, name === '/' ? 'index.html' : name);
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': kinds[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/`,
      close: () => new Promise((done) => server.close(done)),
    }));
  });
}

// Headless Chromium as the tests run it: audio may start without a gesture,
// unless `gesture` asks for a browser that wants one, as a person's does;
// root needs --no-sandbox.
function launch({ gesture = false } = {}) {
  const args = ['--no-sandbox', '--mute-audio',
                `--autoplay-policy=${gesture ? 'document-user-activation-required' : 'no-user-gesture-required'}`];
  return puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });
}

// The page's screen: every row of the emulator, trailing blanks cut off.
function screen(page) {
  return page.evaluate(() => {
    const buffer = window.tarvolTerminal.buffer.active;
    const rows = [];
    for (let y = 0; y < window.tarvolTerminal.rows; ++y) {
      rows.push(buffer.getLine(buffer.viewportY + y).translateToString(true));
    }
    return rows;
  });
}

const allDots = (row) => /^\.+$/.test(row);

module.exports = { serve, launch, screen, allDots };
