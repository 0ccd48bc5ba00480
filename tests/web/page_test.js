// The browser edition, end to end in headless Chromium: for each edition the
// page's screen after a scripted run equals the Linux program's screen after
// the same script in the pseudo-terminal harness (scripted_run), and the
// samples the page's audio output plays for song 1280's first 64 tones equal
// those `melodrift render --tones 64` writes at the same rate.
//
//   node page_test.js PAGE_FOLDER LINUX_BUILD
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { serve, launch, screen } = require('./page_harness');

const [pageFolder, linuxBuild] = process.argv.slice(2).map((p) => path.resolve(p));
const scriptedRun = path.join(linuxBuild, 'tests', 'scripted_run');
const melodrift = path.join(linuxBuild, 'tools', 'melodrift');
// Every wait is bounded by this and returns as soon as its condition holds.
const longWait = 30000;
const enter = '\r';

// The scripts, as scripted_run takes them: type:BYTES, text:TEXT, dots:N,
// exit, keys-to-exit.
const runs = [
  { name: 'the first edition plays song 1280 until a key', edition: 'tarvol',
    steps: ['dots:5', 'type:k', 'exit'] },
  { name: 'the second edition: banner, prompt, a rejection, dots', edition: 'tarvol2',
    steps: ['text:Random-number', 'type:abc' + enter, 'text:Redo', 'type:42' + enter, 'dots:5', 'type:k', 'exit'] },
  { name: 'the third edition: the same and its farewell', edition: 'tarvol3',
    steps: ['text:Random-number', 'type:12x' + enter, 'text:Redo', 'type:-7' + enter, 'dots:5', 'type:k', 'exit'] },
  { name: 'song 13116: the run-time error report and its pause', edition: 'tarvol2',
    steps: ['text:Random-number', 'type:13116' + enter, 'text:Hit any key'] },
  { name: 'song 13116: the pause ends with a key', edition: 'tarvol3',
    steps: ['text:Random-number', 'type:13116' + enter, 'text:Hit any key', 'keys-to-exit'] },
  { name: 'the song in the address answers the prompt as if typed', edition: 'tarvol2', address: '&song=42',
    linuxSteps: ['text:Random-number', 'type:42' + enter], steps: ['dots:5', 'type:k', 'exit'] },
  { name: 'without an audio output the melody plays on the silent clock', edition: 'tarvol3', noAudio: true,
    steps: ['text:Random-number', 'type:42' + enter, 'dots:5', 'type:k', 'exit'] },
];

// What may differ between two runs of one script: how many dots came before
// the key (the key meets the melody wherever it is; the farewell follows the
// last dot on its row), and where in the code
// the failing call stands (x86-64 code or WebAssembly code).
function comparable(rows) {
  return rows.map((row) => row.replace(/^\.+/, '<dots>'))
             .map((row) => row.replace(/ at address [0-9A-F]{4}:[0-9A-F]{4}$/, ' at address <location>'));
}

async function runOnPage(browser, url, run) {
  const page = await browser.newPage();
  try {
    // A browser without Web Audio: the page can open no audio output.
    if (run.noAudio) await page.evaluateOnNewDocument(() => { delete window.AudioContext; });
    await page.goto(`${url}#${run.edition}${run.address || ''}`);
    await page.waitForFunction(() => window.tarvolStartedAt !== null, { timeout: longWait });
    if (run.noAudio) {
      assert.match(await page.evaluate(() => document.getElementById('status').textContent), /without sound/);
    }
    for (const step of run.steps) {
      if (step.startsWith('type:')) {
        for (const character of step.slice(5)) {
          if (character === enter) await page.keyboard.press('Enter');
          else await page.keyboard.type(character);
        }
      } else if (step.startsWith('text:')) {
        await page.waitForFunction((text) => {
          const buffer = window.tarvolTerminal.buffer.active;
          for (let y = 0; y < window.tarvolTerminal.rows; ++y) {
            if (buffer.getLine(buffer.viewportY + y).translateToString(true).includes(text)) return true;
          }
          return false;
        }, { timeout: longWait }, step.slice(5));
      } else if (step.startsWith('dots:')) {
        await page.waitForFunction((dots) => {
          const buffer = window.tarvolTerminal.buffer.active;
          let shown = 0;
          for (let y = 0; y < window.tarvolTerminal.rows; ++y) {
            const row = buffer.getLine(buffer.viewportY + y).translateToString(true);
            if (/^\.+$/.test(row)) shown += row.length;
          }
          return shown >= dots;
        }, { timeout: longWait }, Number(step.slice(5)));
      } else if (step === 'exit') {
        await page.waitForFunction(() => window.tarvolExit !== null, { timeout: longWait });
      } else if (step === 'keys-to-exit') {
        const deadline = Date.now() + longWait;
        for (;;) {
          await page.keyboard.type('k');
          const ended = await page.waitForFunction(() => window.tarvolExit !== null, { timeout: 500 })
            .then(() => true, () => false);
          if (ended) break;
          if (Date.now() >= deadline) throw new Error('the program did not end');
        }
      } else {
        throw new Error(`unknown step ${step}`);
      }
    }
    if (run.noAudio) assert.strictEqual(await page.evaluate(() => window.tarvolAudio.sent), 0);
    return { rows: await screen(page), exit: await page.evaluate(() => window.tarvolExit) };
  } finally {
    await page.close();
  }
}

function runOnLinux(run) {
  const steps = [...(run.linuxSteps || []), ...run.steps];
  return JSON.parse(execFileSync(scriptedRun, [run.edition, ...steps], { encoding: 'utf8', timeout: 2 * longWait }));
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

// Full scale 1 to 32767, to the nearest, ties to even, as the renderer's files take it.
function to16Bit(sample) {
  const scaled = Math.fround(sample * 32767);
  let whole = Math.round(scaled);
  if (Math.abs(scaled - Math.trunc(scaled)) === 0.5) whole = 2 * Math.round(scaled / 2);
  return Math.max(-32768, Math.min(32767, whole));
}

let server;
let browser;
test.before(async () => {
  server = await serve(pageFolder);
  browser = await launch();
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

for (const run of runs) {
  test(`the page's screen equals the Linux program's: ${run.name}`, async () => {
    const [onPage, onLinux] = await Promise.all([runOnPage(browser, server.url, run), Promise.resolve(runOnLinux(run))]);
    assert.strictEqual(onLinux.timeout, undefined, `the Linux run did not get through: ${JSON.stringify(onLinux)}`);
    assert.deepStrictEqual(comparable(onPage.rows), comparable(onLinux.rows));
    assert.ok(onPage.rows.some((row) => row.startsWith('.')), 'the melody played');
    if (onLinux.exit !== null) assert.strictEqual(onPage.exit, onLinux.exit);
  });
}

test('where audio needs a gesture the page says so, and its key starts the sound, not the program', async (t) => {
  const gestureBrowser = await launch({ gesture: true });
  try {
    // Headless Chromium now and then lets a page's audio start without a
    // gesture all the same; a fresh page is asked a few times.
    let page = null;
    for (let attempt = 0; attempt < 4 && page === null; ++attempt) {
      const candidate = await gestureBrowser.newPage();
      await candidate.goto(`${server.url}#tarvol2`);
      await candidate.waitForFunction(() => /Press any key or click|Playing/.test(document.getElementById('status').textContent),
                                      { timeout: longWait });
      if (await candidate.evaluate(() => window.tarvolStartedAt === null)) page = candidate;
      else await candidate.close();
    }
    if (page === null) {
      t.skip('this Chromium started the audio without a gesture every time');
      return;
    }
    assert.match(await page.evaluate(() => document.getElementById('status').textContent), /Press any key or click/);
    await page.keyboard.type('4');
    await page.waitForFunction(() => {
      const buffer = window.tarvolTerminal.buffer.active;
      return buffer.getLine(5).translateToString(true).startsWith('Random-number seed');
    }, { timeout: longWait });
    assert.strictEqual(await page.evaluate(() => window.tarvolAudio.context.state), 'running');
    await page.keyboard.type('2');
    await page.waitForFunction(() => window.tarvolTerminal.buffer.active.getLine(5).translateToString(true).endsWith('? 2'),
                               { timeout: longWait });
  } finally {
    await gestureBrowser.close();
  }
});

test("the page's sound for song 1280's first 64 tones equals melodrift render's", async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvol-page-'));
  try {
    const wav = path.join(folder, 'cycle.wav');
    execFileSync(melodrift, ['render', '--tones', '64', '-o', wav]);
    const expected = wavSamples(wav);
    const page = await browser.newPage();
    try {
      await page.goto(`${server.url}#tarvol&rate=48000&capture=${expected.length}`);
      await page.waitForFunction(() => window.tarvolAudio.captured !== null, { timeout: 2 * longWait });
      const rate = await page.evaluate(() => window.tarvolAudio.rate);
      assert.strictEqual(rate, 48000, 'the page plays at the rate asked for');
      const captured = await page.evaluate(() => Array.from(window.tarvolAudio.captured));
      const played = Int16Array.from(captured, to16Bit);
      // The render ends with the 64th tone: its last samples hold the step
      // of the closing gate, which the page, playing on, does not have.
      const tail = 2 * 16 + 1;
      let first = -1;
      for (let k = 0; k < expected.length - tail && first < 0; ++k) if (played[k] !== expected[k]) first = k;
      assert.strictEqual(first, -1, `the first sample that differs: ${first} (page ${played[first]}, render ${expected[first]})`);
    } finally {
      await page.close();
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
