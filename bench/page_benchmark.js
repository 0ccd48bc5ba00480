// The browser edition, measured in headless Chromium (a script, not a test):
//   - page load to the first tone (the first edition plays at once);
//   - the first key to the first tone: Enter on a typed song number, and
//     the first key where the browser wants a gesture before sound;
//   - CPU at the prompt and while playing, thread by thread: the page's
//     main thread (the program, its synthesis, the terminal emulator), the
//     audio worklet's thread, and Chrome's own audio output, as shares of
//     one core (from /proc);
//   - the synthesis' time per block of 128 samples against the block's
//     real-time budget, and the dropouts (blocks the audio output had to
//     fill with silence while the melody played).
// Goals: the first tone within 300 ms of the first key, under 2 % of a
// core, no dropouts.
//
//   node bench/page_benchmark.js build/web/page [seconds of play, default 10]
'use strict';

const fs = require('fs');
const path = require('path');
const { serve, launch } = require('../tests/web/page_harness');

const folder = path.resolve(process.argv[2] || 'build/web/page');
const playSeconds = Number(process.argv[3] || 10);
const longWait = 30000;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// CPU seconds used so far by the threads of the browser's renderer and audio
// processes, by thread name: "renderer:chromium" is the page's main thread
// (the program, its synthesis, the terminal emulator), "renderer:Realtime
// AudioW" the audio worklet's thread; Chrome's own audio output follows.
function threadSeconds(browserPid) {
  const parents = new Map();
  const processes = fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry));
  for (const pid of processes) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (error) { /* gone meanwhile */ }
  }
  const descends = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at)) if (at === browserPid) return true;
    return false;
  };
  const seconds = {};
  for (const pid of processes) {
    if (!descends(Number(pid))) continue;
    let kind = null;
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      kind = cmdline.includes('--type=renderer') ? 'renderer' : cmdline.includes('--type=utility') ? 'audio service' : null;
    } catch (error) { continue; }
    if (kind === null) continue;
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch (error) { continue; }
    for (const tid of tasks) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = `${kind}:${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`;
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        seconds[name] = (seconds[name] || 0) + (Number(fields[11]) + Number(fields[12])) / 100;  // USER_HZ
      } catch (error) { /* gone meanwhile */ }
    }
  }
  return seconds;
}

// Each thread's share of one core between two readings `ms` apart.
function shares(from, to, ms) {
  const result = {};
  for (const name of Object.keys(to)) result[name] = (100 * (to[name] - (from[name] || 0))) / (ms / 1000);
  return result;
}

async function waitForRow(page, text) {
  await page.waitForFunction((wanted) => {
    const buffer = window.tarvolTerminal.buffer.active;
    for (let y = 0; y < window.tarvolTerminal.rows; ++y) {
      if (buffer.getLine(y).translateToString(true).includes(wanted)) return true;
    }
    return false;
  }, { timeout: longWait }, text);
}

// Records on the page's clock when the next key goes down.
const markNextKey = (page) => page.evaluate(() => {
  window.benchKeyAt = null;
  window.addEventListener('keydown', () => { if (window.benchKeyAt === null) window.benchKeyAt = performance.now(); },
                          { capture: true, once: true });
});

async function loadToFirstTone(browser, url) {
  const page = await browser.newPage();
  await page.goto(`${url}#tarvol`);
  await page.waitForFunction(() => window.tarvolAudio.firstSoundAt !== null, { timeout: longWait });
  const ms = await page.evaluate(() => window.tarvolAudio.firstSoundAt);  // from the start of the navigation
  await page.close();
  return ms;
}

async function enterToFirstTone(browser, url) {
  const page = await browser.newPage();
  await page.goto(`${url}#tarvol2`);
  await waitForRow(page, 'Random-number seed');
  await page.keyboard.type('42');
  await markNextKey(page);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.tarvolAudio.firstSoundAt !== null, { timeout: longWait });
  const ms = await page.evaluate(() => window.tarvolAudio.firstSoundAt - window.benchKeyAt);
  await page.close();
  return ms;
}

async function gestureToFirstTone(browser, url) {
  const page = await browser.newPage();
  await page.goto(`${url}#tarvol`);
  await page.waitForFunction(() => /Press any key|Playing/.test(document.getElementById('status').textContent),
                             { timeout: longWait });
  if (await page.evaluate(() => window.tarvolStartedAt !== null)) {
    await page.close();
    return null;  // this browser let the audio start without a gesture
  }
  await markNextKey(page);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.tarvolAudio.firstSoundAt !== null, { timeout: longWait });
  const ms = await page.evaluate(() => window.tarvolAudio.firstSoundAt - window.benchKeyAt);
  await page.close();
  return ms;
}

async function playing(browser, url) {
  const page = await browser.newPage();
  const pid = browser.process().pid;
  await page.goto(`${url}#tarvol2`);
  await waitForRow(page, 'Random-number seed');
  // At the prompt: the program waits for a key, no sound.
  const idleFrom = { threads: threadSeconds(pid), at: Date.now() };
  await new Promise((resolve) => setTimeout(resolve, playSeconds * 500));
  const idle = shares(idleFrom.threads, threadSeconds(pid), Date.now() - idleFrom.at);
  await page.keyboard.type('42');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.tarvolAudio.firstSoundAt !== null, { timeout: longWait });
  const dryBefore = await page.evaluate(() => window.tarvolAudio.dry);
  const playFrom = { threads: threadSeconds(pid), at: Date.now() };
  await new Promise((resolve) => setTimeout(resolve, playSeconds * 1000));
  const play = shares(playFrom.threads, threadSeconds(pid), Date.now() - playFrom.at);
  const audio = await page.evaluate(() => ({
    rate: window.tarvolAudio.rate, dry: window.tarvolAudio.dry,
    bursts: window.tarvolAudio.bursts.map((burst) => ({ blocks: burst.blocks, ms: burst.last - burst.first })),
  }));
  await page.close();
  // In a burst the time from the first send to the last covers blocks - 1
  // syntheses.
  const blocks = audio.bursts.reduce((sum, burst) => sum + burst.blocks - 1, 0);
  const ms = audio.bursts.reduce((sum, burst) => sum + burst.ms, 0);
  return {
    idle, play, dry: audio.dry - dryBefore, rate: audio.rate,
    blockMs: blocks > 0 ? ms / blocks : NaN, budgetMs: (128 / audio.rate) * 1000,
  };
}

(async () => {
  const server = await serve(folder);
  const browser = await launch();
  const gestureBrowser = await launch({ gesture: true });
  try {
    const loads = [], enters = [], gestures = [];
    for (let run = 0; run < 5; ++run) {
      loads.push(await loadToFirstTone(browser, server.url));
      enters.push(await enterToFirstTone(browser, server.url));
      const gesture = await gestureToFirstTone(gestureBrowser, server.url);
      if (gesture !== null) gestures.push(gesture);
    }
    const play = await playing(browser, server.url);
    const format = (values) => `median ${median(values).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms (${values.length} runs)`;
    console.log(`page load to first tone (#tarvol):          ${format(loads)}`);
    console.log(`Enter on the song number to first tone:     ${format(enters)}   goal: 300 ms`);
    console.log(`first key (the gesture) to first tone:      ${gestures.length ? format(gestures) : 'not measured: audio started without a gesture'}   goal: 300 ms`);
    const row = (shares, name) => `${(shares[name] || 0).toFixed(2)} %`;
    for (const [label, name] of [['main thread (program, synthesis, terminal)', 'renderer:chromium'],
                                 ['audio worklet thread', 'renderer:Realtime AudioW'],
                                 ["Chrome's audio output (renderer)", 'renderer:AudioOutputDevi'],
                                 ["Chrome's audio service", 'audio service:AudioWorkerThre']]) {
      console.log(`CPU, ${label}:`.padEnd(56) + `at the prompt ${row(play.idle, name)}, playing ${row(play.play, name)} of a core`);
    }
    console.log('   goal: the worklet under 2 % of a core');
    console.log(`synthesis per block of 128 at ${play.rate} Hz:   ${(play.blockMs * 1000).toFixed(1)} us of a ${(play.budgetMs * 1000).toFixed(0)} us budget (${((100 * play.blockMs) / play.budgetMs).toFixed(2)} %)`);
    console.log(`dropouts in ${playSeconds} s of play:                  ${play.dry}   goal: 0`);
  } finally {
    await gestureBrowser.close();
    await browser.close();
    await server.close();
  }
})();
