// What the page's tests and its benchmark share: the built page served from
// a static server of their own (no special headers, as any host serves it),
// the system's Chromium, headless, driven by puppeteer-core, the page opened
// with the instruments beside it (page_instruments.js), and the page's
// terminal emulator read back row by row.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');
const { tarvolInstrument } = require('./page_instruments');

const kinds = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json', '.png': 'image/png',
};

// Serves `folder` on a port of 127.0.0.1 the system picks (two runs side
// by side never meet), gzipped where the browser takes it, as hosts serve
// static files; resolves to { url, close }.
function serve(folder) {
  const zipped = new Map();
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, name === '/' ? 'index.html' : name);
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const type = kinds[path.extname(file)] || 'application/octet-stream';
    if (type !== 'image/png' && /\bgzip\b/.test(request.headers['accept-encoding'] || '')) {
      const stamp = fs.statSync(file).mtimeMs;
      if (!zipped.has(file) || zipped.get(file).stamp !== stamp) {
        zipped.set(file, { stamp, bytes: zlib.gzipSync(fs.readFileSync(file), { level: 9 }) });
      }
      response.writeHead(200, { 'Content-Type': type, 'Content-Encoding': 'gzip' });
      response.end(zipped.get(file).bytes);
      return;
    }
    response.writeHead(200, { 'Content-Type': type });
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

// A phone held upright, and a laptop's window.
const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const laptop = { width: 1280, height: 800 };

// Opens `url` + `hash` in a new tab of `browser` with the instruments in it
// (`options`: { rate, capture } as page_instruments.js takes them; noAudio:
// a browser without Web Audio; viewport: the window's size and kind).
async function openPage(browser, url, hash, options = {}) {
  const page = await browser.newPage();
  if (options.viewport) await page.setViewport(options.viewport);
  // A first visit: no settings kept from an earlier test's page.
  await page.evaluateOnNewDocument(() => localStorage.clear());
  if (options.noAudio) await page.evaluateOnNewDocument(() => { delete window.AudioContext; });
  await page.evaluateOnNewDocument(tarvolInstrument, { rate: options.rate || 0, capture: options.capture || 0 });
  await page.goto(url + hash);
  return page;
}

// Every wait is bounded by this and returns as soon as its condition holds.
const longWait = 30000;

// Waits until the start screen's Start can start a run (until then it says
// "Loading…" and does nothing).
const waitForReady = (page) => page.waitForSelector('#start:enabled', { visible: true, timeout: longWait });

// Presses the start screen's start control (a tap on a touch screen) and
// waits until the run has begun.
async function startRun(page, { tap = false } = {}) {
  const runs = await page.evaluate(() => window.tarvolInstruments.runs);
  await waitForReady(page);
  if (tap) await page.tap('#start');
  else await page.click('#start');
  await page.waitForFunction((before) => window.tarvolInstruments.runs > before, { timeout: longWait }, runs);
}

// The page's screen: every row of the emulator, trailing blanks cut off.
function screen(page) {
  return page.evaluate(() => {
    const terminal = window.tarvolInstruments.terminal;
    const buffer = terminal.buffer.active;
    const rows = [];
    for (let y = 0; y < terminal.rows; ++y) rows.push(buffer.getLine(buffer.viewportY + y).translateToString(true));
    return rows;
  });
}

// Waits until a row of the screen holds `text`.
function waitForText(page, text) {
  return page.waitForFunction((wanted) => {
    const terminal = window.tarvolInstruments.terminal;
    const buffer = terminal.buffer.active;
    for (let y = 0; y < terminal.rows; ++y) {
      if (buffer.getLine(buffer.viewportY + y).translateToString(true).includes(wanted)) return true;
    }
    return false;
  }, { timeout: longWait }, text);
}

// Waits until the rows of dots on the screen hold at least `dots`.
function waitForDots(page, dots) {
  return page.waitForFunction((wanted) => {
    const terminal = window.tarvolInstruments.terminal;
    const buffer = terminal.buffer.active;
    let shown = 0;
    for (let y = 0; y < terminal.rows; ++y) {
      const row = buffer.getLine(buffer.viewportY + y).translateToString(true);
      if (/^\.+$/.test(row)) shown += row.length;
    }
    return shown >= wanted;
  }, { timeout: longWait }, dots);
}

const waitForExit = (page, timeout = longWait) => page.waitForFunction(() => window.tarvolInstruments.exit !== null, { timeout });
const statusText = (page) => page.evaluate(() => document.getElementById('status').textContent);

// What may differ between two runs of one script: how many dots came before
// the key (the key meets the melody wherever it is; the farewell follows the
// last dot on its row), where in the code the failing call stands (x86-64
// code or WebAssembly code), and a blank written at a row's end, which one
// emulator keeps and the other cuts off with the row's trailing blanks.
function comparable(rows) {
  return rows.map((row) => row.replace(/^\.+/, '<dots>').replace(/ +$/, ''))
             .map((row) => row.replace(/ at address [0-9A-F]{4}:[0-9A-F]{4}$/, ' at address <location>'));
}

// The samples of a 16-bit mono WAV file.
function wavSamples(file) {
  const bytes = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') return new Int16Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data`);
}

module.exports = {
  serve, launch, openPage, startRun, screen, comparable, waitForText, waitForDots, waitForExit, statusText, wavSamples,
  waitForReady, longWait, phone, laptop,
};
