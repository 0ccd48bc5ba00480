// The browser edition, end to end in headless Chromium: for each edition the
// page's screen after a scripted run equals the Linux program's screen after
// the same script in the pseudo-terminal harness (scripted_run), the page's
// status says what the program is doing, and the samples the page's audio
// output plays for song 1280's first 64 tones equal those
// `melodrift render --tones 64` writes at the same rate, in either voice.
//
//   node page_test.js PAGE_FOLDER LINUX_BUILD
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const {
  serve, launch, openPage, startRun, screen, comparable, waitForText, waitForDots, waitForExit, statusText, wavSamples, waitForReady, longWait,
} = require('./page_harness');

const [pageFolder, linuxBuild] = process.argv.slice(2).map((p) => path.resolve(p));
const scriptedRun = path.join(linuxBuild, 'tests', 'scripted_run');
const melodrift = path.join(linuxBuild, 'tools', 'melodrift');
const enter = '\r';

// The scripts, as scripted_run takes them: type:BYTES, text:TEXT, dots:N,
// exit, keys-to-exit; and for the page only, status:TEXT (the status line
// holds it) and hash:TEXT (the address's, exactly).
const runs = [
  { name: 'the first edition plays song 1280 until a key', edition: 'tarvol',
    steps: ['dots:5', 'type:k', 'exit'] },
  { name: 'the second edition: banner, prompt, a rejection, dots', edition: 'tarvol2',
    steps: ['text:Random-number', 'status:Type a song number', 'type:abc' + enter, 'text:Redo', 'type:42' + enter,
            'dots:5', 'status:Playing song 42', 'type:k', 'exit'] },
  { name: 'the third edition: the same and its farewell', edition: 'tarvol3',
    steps: ['text:Random-number', 'type:12x' + enter, 'text:Redo', 'type:-7' + enter, 'dots:5', 'type:k', 'exit'] },
  { name: 'song 13116: the run-time error report and its pause', edition: 'tarvol2',
    steps: ['text:Random-number', 'type:13116' + enter, 'text:Hit any key', 'status:Ended with '] },
  { name: 'song 13116: the pause ends with a key', edition: 'tarvol3',
    steps: ['text:Random-number', 'type:13116' + enter, 'text:Hit any key', 'keys-to-exit', 'status:Ended with '] },
  { name: 'the song in the address answers the prompt as if typed', edition: 'tarvol2', address: '&song=42',
    linuxSteps: ['text:Random-number', 'type:42' + enter], steps: ['dots:5', 'status:Playing song 42', 'type:k', 'exit'] },
  // The song the program accepted, however it was typed, is the one the
  // status names and the address keeps.
  ...[['4.2E1', 42], ['&H2A', 42], ['1e3', 1000], ['42!', 42], ['', 0]].map(([typed, song]) => ({
    name: `a song typed as "${typed}" is song ${song} in the status and the address`, edition: 'tarvol3',
    steps: ['text:Random-number', `type:${typed}${enter}`, 'dots:3', `status:Playing song ${song}.`,
            `hash:#tarvol3&song=${song}`, 'type:k', 'exit'],
  })),
  { name: 'without an audio output the melody plays on the silent clock', edition: 'tarvol3', noAudio: true,
    steps: ['text:Random-number', 'type:42' + enter, 'dots:5', 'type:k', 'exit'] },
];

async function runOnPage(browser, url, run) {
  const page = await openPage(browser, url, `#${run.edition}${run.address || ''}`, { noAudio: run.noAudio });
  try {
    await startRun(page);
    if (run.noAudio) {
      await page.waitForSelector('#sound-note', { visible: true, timeout: longWait });
      assert.match(await page.evaluate(() => document.getElementById('sound-note').textContent),
                   /^No sound: this browser has no Web Audio\./);
    }
    for (const step of run.steps) {
      if (step.startsWith('type:')) {
        for (const character of step.slice(5)) {
          if (character === enter) await page.keyboard.press('Enter');
          else await page.keyboard.type(character);
        }
      } else if (step.startsWith('text:')) {
        await waitForText(page, step.slice(5));
      } else if (step.startsWith('status:')) {
        await page.waitForFunction((text) => document.getElementById('status').textContent.includes(text),
                                   { timeout: longWait }, step.slice(7))
          .catch(async () => assert.fail(`the status "${await statusText(page)}" lacks "${step.slice(7)}"`));
      } else if (step.startsWith('hash:')) {
        assert.strictEqual(await page.evaluate(() => location.hash), step.slice(5));
      } else if (step.startsWith('dots:')) {
        await waitForDots(page, Number(step.slice(5)));
      } else if (step === 'exit') {
        await waitForExit(page);
      } else if (step === 'keys-to-exit') {
        const deadline = Date.now() + longWait;
        for (;;) {
          await page.keyboard.type('k');
          const ended = await page.waitForFunction(() => window.tarvolInstruments.exit !== null, { timeout: 500 })
            .then(() => true, () => false);
          if (ended) break;
          if (Date.now() >= deadline) throw new Error('the program did not end');
        }
      } else {
        throw new Error(`unknown step ${step}`);
      }
    }
    if (run.noAudio) assert.strictEqual(await page.evaluate(() => window.tarvolInstruments.sent), 0);
    return { rows: await screen(page), exit: await page.evaluate(() => window.tarvolInstruments.exit) };
  } finally {
    await page.close();
  }
}

function runOnLinux(run) {
  const steps = [...(run.linuxSteps || []), ...run.steps].filter((step) => !/^(status|hash):/.test(step));
  return JSON.parse(execFileSync(scriptedRun, [run.edition, ...steps], { encoding: 'utf8', timeout: 2 * longWait }));
}

// Whether each sample the page played, at full scale 1, scaled to 32767 in
// binary32 as files take it, rounds to the file's 16-bit sample (to the
// nearest: within half a step of it; a tie either way); the first that does
// not, or -1.
function firstDiffering(played, expected) {
  for (let k = 0; k < expected.length; ++k) {
    if (!(Math.abs(Math.fround(played[k] * 32767) - expected[k]) <= 0.5)) return k;
  }
  return -1;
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

test('a deep link starts at the first key, which starts the sound and does not reach the program', async () => {
  const gestureBrowser = await launch({ gesture: true });
  try {
    const page = await openPage(gestureBrowser, server.url, '#tarvol2');
    await waitForReady(page);
    assert.strictEqual(await page.evaluate(() => window.tarvolInstruments.runs), 0, 'nothing runs before the gesture');
    assert.match(await page.evaluate(() => document.getElementById('start').textContent), /Start tarvol2/);
    await page.keyboard.type('4');
    await page.waitForFunction(() => {
      const terminal = window.tarvolInstruments.terminal;
      return terminal !== null && terminal.buffer.active.getLine(5).translateToString(true).startsWith('Random-number seed');
    }, { timeout: longWait });
    assert.strictEqual(await page.evaluate(() => window.tarvolInstruments.context.state), 'running');
    assert.ok(await page.evaluate(() => document.getElementById('sound-note').hidden), 'no word of silence');
    await page.keyboard.type('2');
    await page.waitForFunction(() => window.tarvolInstruments.terminal.buffer.active.getLine(5).translateToString(true).endsWith('? 2'),
                               { timeout: longWait });
  } finally {
    await gestureBrowser.close();
  }
});

// The render of 64 tones ends with the closing gate's step, which the page,
// playing on, does not have: its samples are compared with the first part of
// a render one tone longer, as long as the 64 tones' own render. A render
// starts at the melody's time zero, while a device's samples run the
// synthesis' delay (half a step's width) behind it: the page's sample
// delay + k is the render's sample k.
const synthesisDelay = Number(
  /kHalfWidth = (\d+);/.exec(fs.readFileSync(path.join(__dirname, '..', '..', 'platform', 'sound', 'band_limited_square.h'), 'utf8'))[1]);
for (const voice of ['ideal', 'pc']) {
  test(`the page's sound for song 1280's first 64 tones equals melodrift render's, voice ${voice}`, async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvol-page-'));
    try {
      const render = (tones) => {
        const wav = path.join(folder, `${tones}.wav`);
        execFileSync(melodrift, ['render', '--tones', String(tones), '--voice', voice, '-o', wav]);
        return wavSamples(wav);
      };
      const length = render(64).length;
      const expected = render(65).subarray(0, length);
      const page = await openPage(browser, server.url, '#tarvol', { rate: 48000, capture: synthesisDelay + length });
      try {
        await page.waitForSelector('#voice', { visible: true, timeout: longWait });
        await page.select('#voice', voice);
        await startRun(page);
        await page.waitForFunction(() => window.tarvolInstruments.captured !== null, { timeout: 2 * longWait });
        assert.strictEqual(await page.evaluate(() => window.tarvolInstruments.context.sampleRate), 48000,
                           'the page plays at the rate asked for');
        const played = (await page.evaluate(() => Array.from(window.tarvolInstruments.captured))).slice(synthesisDelay);
        const first = firstDiffering(played, expected);
        assert.strictEqual(first, -1, `the first sample that differs: ${first} (page ${Math.fround(played[first] * 32767)}, render ${expected[first]})`);
      } finally {
        await page.close();
      }
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
}
