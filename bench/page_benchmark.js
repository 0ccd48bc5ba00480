// The browser edition, measured in headless Chromium (a script, not a test):
//   - the page's weight: its files by kind (WebAssembly, JavaScript, CSS,
//     HTML), as served and gzipped;
//   - a cold load (a fresh browser profile, nothing cached) from the local
//     server (gzipped, as hosts serve it) to the start screen: its first
//     paint, and the page ready (its scripts run, DOMContentLoaded), and the
//     module's bytes arrived; and on DevTools' "Fast 3G", to Start enabled;
//   - a tap on Start the moment it is enabled to the first tone (where the
//     browser wants a gesture before sound, as a person's does), and Enter
//     on a typed song number to the first tone;
//   - CPU at the prompt and while playing, thread by thread: the page's
//     main thread (the program, its synthesis, the terminal emulator), the
//     audio worklet's thread, and Chrome's own audio output, as shares of
//     one core (from /proc);
//   - the synthesis' time per block of 128 samples against the block's
//     real-time budget, and the dropouts (blocks the audio output had to
//     fill with silence while the melody played).
// Goals: the start screen within 300 ms of a cold load, Start enabled within
// 2.7 s on "Fast 3G", the first tone within 100 ms of the start control
// (median of 10), under 2 % of a core, no dropouts.
//
//   node bench/page_benchmark.js build/web/page [seconds of play, default 10]
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { PredefinedNetworkConditions } = require('puppeteer-core');
const { serve, launch, openPage, startRun, waitForText } = require('../tests/web/page_harness');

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

// Records on the page's clock when the next key goes down or the next click
// lands.
const markNext = (page, kind) => page.evaluate((type) => {
  window.benchAt = null;
  window.addEventListener(type, () => { if (window.benchAt === null) window.benchAt = performance.now(); },
                          { capture: true, once: true });
}, kind);

function weight() {
  const kinds = { '.wasm': 'WebAssembly', '.js': 'JavaScript', '.css': 'CSS', '.html': 'HTML' };
  const sizes = {};
  for (const name of fs.readdirSync(folder)) {
    const kind = kinds[path.extname(name)];
    if (!kind) continue;
    const bytes = fs.readFileSync(path.join(folder, name));
    const entry = sizes[kind] || (sizes[kind] = { bytes: 0, gzipped: 0, files: [] });
    entry.bytes += bytes.length;
    entry.gzipped += zlib.gzipSync(bytes, { level: 9 }).length;
    entry.files.push(`${name} ${bytes.length}`);
  }
  return sizes;
}

// A fresh profile each time: nothing in the cache.
async function coldLoad(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0 &&
                                   performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd > 0 &&
                                   performance.getEntriesByName(new URL('tarvol.wasm', location.href).href).length > 0,
                             { timeout: longWait });
  const times = await page.evaluate(() => ({
    paint: performance.getEntriesByName('first-contentful-paint')[0].startTime,
    ready: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
    wasm: performance.getEntriesByName(new URL('tarvol.wasm', location.href).href)[0].responseEnd,
  }));
  await context.close();
  return times;
}

// On "Fast 3G" from a fresh profile: when Start is enabled, and when the
// module's bytes were in, after the navigation's start.
async function slowLoad(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.emulateNetworkConditions(PredefinedNetworkConditions['Fast 3G']);
  await page.evaluateOnNewDocument(() => {
    new MutationObserver((changes, observer) => {
      const start = document.getElementById('start');
      if (start && !start.disabled) { window.enabledAt = performance.now(); observer.disconnect(); }
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  await page.goto(url, { timeout: 4 * longWait });
  await page.waitForFunction(() => window.enabledAt !== undefined, { timeout: 4 * longWait });
  const times = await page.evaluate(() => ({
    ready: window.enabledAt,
    wasm: performance.getEntriesByName(new URL('tarvol.wasm', location.href).href)[0].responseEnd,
  }));
  await context.close();
  return times;
}

// The tap the moment Start is enabled.
async function startToFirstTone(browser, url) {
  const page = await openPage(browser, url, '#tarvol');
  await page.waitForSelector('#start:enabled', { visible: true, timeout: longWait, polling: 'mutation' });
  await markNext(page, 'pointerdown');
  await startRun(page);
  await page.waitForFunction(() => window.tarvolInstruments.firstSoundAt !== null, { timeout: longWait });
  const times = await page.evaluate(() => {
    const record = window.tarvolInstruments;
    return { sound: record.firstSoundAt - window.benchAt, queued: record.states[0].at - window.benchAt,
             latency: record.context.outputLatency * 1000 };
  });
  await page.close();
  return times;
}

async function enterToFirstTone(browser, url) {
  const page = await openPage(browser, url, '#tarvol2');
  await startRun(page);
  await waitForText(page, 'Random-number seed');
  await page.keyboard.type('42');
  await markNext(page, 'keydown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.tarvolInstruments.firstSoundAt !== null, { timeout: longWait });
  const ms = await page.evaluate(() => window.tarvolInstruments.firstSoundAt - window.benchAt);
  await page.close();
  return ms;
}

async function playing(browser, url) {
  const page = await openPage(browser, url, '#tarvol2');
  const pid = browser.process().pid;
  await startRun(page);
  await waitForText(page, 'Random-number seed');
  // At the prompt: the program waits for a key, no sound.
  const idleFrom = { threads: threadSeconds(pid), at: Date.now() };
  await new Promise((resolve) => setTimeout(resolve, playSeconds * 500));
  const idle = shares(idleFrom.threads, threadSeconds(pid), Date.now() - idleFrom.at);
  await page.keyboard.type('42');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.tarvolInstruments.firstSoundAt !== null, { timeout: longWait });
  const dryBefore = await page.evaluate(() => window.tarvolInstruments.dry);
  const playFrom = { threads: threadSeconds(pid), at: Date.now() };
  await new Promise((resolve) => setTimeout(resolve, playSeconds * 1000));
  const play = shares(playFrom.threads, threadSeconds(pid), Date.now() - playFrom.at);
  const audio = await page.evaluate(() => ({
    rate: window.tarvolInstruments.context.sampleRate, dry: window.tarvolInstruments.dry,
    bursts: window.tarvolInstruments.bursts,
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
    const colds = [], slows = [], starts = [], enters = [];
    for (let run = 0; run < 10; ++run) {
      if (run < 5) colds.push(await coldLoad(browser, server.url));
      if (run < 3) slows.push(await slowLoad(browser, server.url));
      starts.push(await startToFirstTone(gestureBrowser, server.url));
      if (run < 5) enters.push(await enterToFirstTone(browser, server.url));
    }
    const play = await playing(browser, server.url);
    const format = (values) => `median ${median(values).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms (${values.length} runs)`;
    for (const [kind, size] of Object.entries(weight())) {
      console.log(`page weight, ${kind}:`.padEnd(44) + `${size.bytes} bytes, ${size.gzipped} gzipped (${size.files.join(', ')})`);
    }
    console.log(`cold load to the start screen's first paint: ${format(colds.map((c) => c.paint))}`);
    console.log(`cold load to the page ready (scripts run):   ${format(colds.map((c) => c.ready))}   goal: 300 ms`);
    console.log(`cold load to the module's bytes in:          ${format(colds.map((c) => c.wasm))}`);
    console.log(`"Fast 3G" to Start enabled:                  ${format(slows.map((s) => s.ready))}   goal: 2700 ms`);
    console.log(`"Fast 3G" to the module's bytes in:          ${format(slows.map((s) => s.wasm))}`);
    console.log(`Start tapped once enabled to first tone:     ${format(starts.map((t) => t.sound))}   goal: 100 ms`);
    console.log(`   of which to the first tone queued:        ${format(starts.map((t) => t.queued))}`);
    console.log(`   the audio output's own latency:           ${format(starts.map((t) => t.latency))}`);
    console.log(`Enter on the song number to first tone:      ${format(enters)}`);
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
