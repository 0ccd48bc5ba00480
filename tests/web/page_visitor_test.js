// The page as visitors meet it where it is easiest to get wrong, in headless
// Chromium that wants a gesture before sound, as a person's does: a slow
// network and a tap before the scripts have run; the page opened as a file;
// a deep link started by a tap; each on-screen key's bytes; "Choose
// another"; the screen inside the window on all four sides in every state,
// at one size for the whole run, on phones either way up and a laptop, with
// Start in sight and drawn to be seen, and axe-core's rules met in every
// state; offline play after one visit, and a new version taking over on
// the next.
//
//   node page_visitor_test.js PAGE_FOLDER LINUX_BUILD
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { PredefinedNetworkConditions } = require('puppeteer-core');
const {
  serve, launch, openPage, startRun, waitForDots, waitForExit, waitForReady, statusText, longWait, phone, laptop,
} = require('./page_harness');

const [pageFolder] = process.argv.slice(2).map((p) => path.resolve(p));
const axeSource = require.resolve('axe-core/axe.min.js');

const waitForStatus = (page, text) => page.waitForFunction(
  (wanted) => document.getElementById('status').textContent.includes(wanted), { timeout: longWait }, text)
  .catch(async () => assert.fail(`the status "${await statusText(page)}" lacks "${text}"`));
const row = (page, y) => page.evaluate((at) => {
  const buffer = window.tarvolInstruments.terminal.buffer.active;
  return buffer.getLine(buffer.viewportY + at).translateToString(true).trimEnd();
}, y);

let server;
let browser;
test.before(async () => {
  server = await serve(pageFolder);
  browser = await launch({ gesture: true });
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('on "Slow 3G" a tap on Start before the scripts have run reloads nothing; the card chosen then is kept', async () => {
  const page = await browser.newPage();
  try {
    await page.setViewport(phone);
    await page.evaluateOnNewDocument(() => localStorage.clear());
    await page.evaluateOnNewDocument(require('./page_instruments').tarvolInstrument, { rate: 0, capture: 0 });
    // Slow enough that the start screen stands seconds before the scripts run.
    await page.emulateNetworkConditions(PredefinedNetworkConditions['Slow 3G']);
    const loaded = page.goto(server.url, { waitUntil: 'load', timeout: 4 * longWait });
    await page.waitForSelector('#start', { visible: true, timeout: longWait });
    const early = await page.evaluate(() => {
      window.earlyMark = true;
      return { scripts: typeof window.createTarvol === 'function' || window.tarvolInstruments.terminal !== null,
               start: document.getElementById('start').textContent, disabled: document.getElementById('start').disabled };
    });
    assert.deepStrictEqual(early, { scripts: false, start: 'Loading…', disabled: true }, 'Start before the scripts run');
    await page.tap('input[value="tarvol2"]');
    await page.tap('#start');
    await page.type('#song', '4');  // a song typed before the scripts run, and Enter
    await page.keyboard.press('Enter');
    await loaded;
    await waitForReady(page);
    const after = await page.evaluate(() => ({
      kept: window.earlyMark === true, search: location.search, edition: document.querySelector('input[name="edition"]:checked').value,
      song: document.getElementById('song').value, start: document.getElementById('start').textContent,
      runs: window.tarvolInstruments.runs,
    }));
    assert.deepStrictEqual(after, { kept: true, search: '', edition: 'tarvol2', song: '4', start: 'Start tarvol2, song 4', runs: 0 });
    await page.emulateNetworkConditions(null);
    await startRun(page, { tap: true });
    await waitForDots(page, 3);
    await waitForStatus(page, 'Playing song 4.');
  } finally {
    await page.close();
  }
});

test('opened as a file, the page says in one line that it must be served, and how', async () => {
  const page = await browser.newPage();
  try {
    await page.goto(`file://${path.join(pageFolder, 'index.html')}`);
    await page.waitForSelector('#served', { visible: true, timeout: longWait });
    const said = await page.evaluate(() => ({
      text: document.getElementById('served').textContent.replace(/\s+/g, ' ').trim(),
      disabled: document.getElementById('start').disabled,
    }));
    assert.match(said.text, /^This page must be served, not opened as a file: run python3 -m http\.server 8000 --bind 127\.0\.0\.1 --directory build\/web\/page and open http:\/\/127\.0\.0\.1:8000\/\.$/);
    assert.ok(said.disabled, 'Start stays inert');
  } finally {
    await page.close();
  }
});

test('a deep link started by a tap clicks nothing under the finger; every edition card stays choosable', async () => {
  // Taps over the whole start screen: one the browser puts on a control of
  // the start screen (it snaps a tap to a control close by) does what it
  // does there; any other starts the run, and nothing of it reaches the
  // player that appears under the finger.
  let tapped = 0;
  for (let y = 30; y < phone.height; y += 70) {
    for (const x of [60, 330]) {
      const page = await openPage(browser, server.url, '#tarvol2', { viewport: phone });
      try {
        await waitForReady(page);
        // Where the tap went down, and every click that reached the player
        // or its controls.
        await page.evaluate(() => {
          window.tapOn = null;
          window.clicksAfter = [];
          addEventListener('pointerdown', (event) => {
            window.tapOn = event.target.closest('#controls, #choice .edition, #choice .song, #start') ? 'control' : 'elsewhere';
          }, { capture: true, once: true });
          addEventListener('click', (event) => {
            if (event.target.closest('#player, #controls')) window.clicksAfter.push(event.target.id || event.target.className || event.target.tagName);
          }, { capture: true });
        });
        await page.touchscreen.tap(x, y);
        await page.waitForFunction(() => window.tapOn !== null, { timeout: longWait });
        if (await page.evaluate(() => window.tapOn === 'control')) continue;
        tapped += 1;
        await waitForStatus(page, 'Type a song number');
        await page.waitForFunction(() => window.tarvolInstruments.terminal.buffer.active.getLine(5).translateToString(true).trimEnd().endsWith('?'),
                                   { timeout: longWait });
        const left = await page.evaluate(() => ({
          clicks: window.clicksAfter, reader: document.getElementById('reader').checked, kept: localStorage.getItem('tarvol'),
          fullscreen: document.fullscreenElement !== null, copied: document.getElementById('copied').textContent,
          focus: document.activeElement.closest('#terminal') !== null, sound: window.tarvolInstruments.context.state,
        }));
        assert.deepStrictEqual(left, { clicks: [], reader: false, kept: null, fullscreen: false, copied: '', focus: false, sound: 'running' },
                               `a tap at ${x}, ${y}`);
        assert.strictEqual(await row(page, 5), 'Random-number seed (-32768 to 32767)?', `nothing typed by the tap at ${x}, ${y}`);
      } finally {
        await page.close();
      }
    }
  }
  assert.ok(tapped >= 6, `taps that started the run: ${tapped}`);

  for (const edition of ['tarvol', 'tarvol3']) {
    const page = await openPage(browser, server.url, '#tarvol2', { viewport: phone });
    try {
      await waitForReady(page);
      await page.tap(`input[value="${edition}"]`);
      await page.waitForFunction((wanted) => document.querySelector('input[name="edition"]:checked').value === wanted,
                                 { timeout: longWait }, edition);
      assert.strictEqual(await page.evaluate(() => document.getElementById('door').hidden), false, 'the card started nothing');
      assert.strictEqual(await page.evaluate(() => document.getElementById('start').textContent), `Start ${edition}`);
      await startRun(page, { tap: true });
      await page.waitForFunction(() => window.tarvolInstruments.states.length > 0, { timeout: longWait });
      assert.strictEqual(await page.evaluate(() => window.tarvolInstruments.states[0].name), edition === 'tarvol' ? 'playing' : 'asking');
    } finally {
      await page.close();
    }
  }
});

// Each on-screen key once, with the bytes a keyboard's key sends.
const keyBytes = [
  ['1', '1'], ['2', '2'], ['3', '3'], ['4', '4'], ['5', '5'], ['6', '6'], ['7', '7'], ['8', '8'], ['9', '9'],
  ['0', '0'], ['-', '-'], ['ArrowLeft', '\x1b[D'], ['ArrowRight', '\x1b[C'], ['Backspace', '\x7f'], ['Enter', '\r'],
];
test("every on-screen key sends its keyboard key's bytes", async () => {
  const page = await openPage(browser, server.url, '#tarvol3', { viewport: phone });
  try {
    await startRun(page, { tap: true });
    await waitForStatus(page, 'Type a song number');
    const shown = await page.evaluate(() => [...document.querySelectorAll('#keys button:not(.stop)')].map((b) => b.dataset.key));
    assert.deepStrictEqual([...shown].sort(), keyBytes.map(([key]) => key).sort(), 'the table has every key, each once');
    await page.evaluate(() => {
      window.sentBytes = [];
      window.tarvolInstruments.terminal.onData((text) => window.sentBytes.push(text));
    });
    const tapKey = async (selector) => {
      const before = await page.evaluate(() => window.sentBytes.length);
      await page.tap(selector);
      await page.waitForFunction((count) => window.sentBytes.length > count, { timeout: longWait }, before);
      return page.evaluate(() => window.sentBytes.at(-1));
    };
    const sent = [];
    for (const [key] of keyBytes) sent.push([key, await tapKey(`#keys button[data-key="${key}"]`)]);
    assert.deepStrictEqual(sent, keyBytes);
    // "1234567890" is more than a song number holds: asked again, then 42 plays.
    await waitForStatus(page, 'Type a song number');
    for (const key of ['4', '2', 'Enter']) await tapKey(`#keys button[data-key="${key}"]`);
    await waitForStatus(page, 'Playing song 42.');
    assert.strictEqual(await tapKey('#keys .stop'), ' ');
    await waitForExit(page);
  } finally {
    await page.close();
  }
});

test("a touch screen shows the line editor's cursor in its cell and shape, with no phone keyboard raised", async () => {
  const page = await openPage(browser, server.url, '#tarvol2', { viewport: phone });
  try {
    await startRun(page, { tap: true });
    await waitForStatus(page, 'Type a song number');
    for (const key of ['4', '2', 'ArrowLeft', 'ArrowLeft']) await page.tap(`#keys button[data-key="${key}"]`);
    const cursorAt = () => page.evaluate(() => {
      const terminal = window.tarvolInstruments.terminal;
      const caret = document.querySelector('#terminal .screen-cursor');
      const cells = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
      const box = caret.getBoundingClientRect();
      const cell = { width: cells.width / terminal.cols, height: cells.height / terminal.rows };
      return {
        shown: !caret.hidden && box.width > 0 && box.height > 0, shape: caret.classList.contains('underline') ? 'underline' : caret.className,
        column: Math.round((box.left - cells.left) / cell.width), row: Math.floor((box.bottom - 1 - cells.top) / cell.height),
        buffer: [terminal.buffer.active.cursorX, terminal.buffer.active.cursorY],
        focused: document.activeElement !== document.body && document.activeElement !== null,
      };
    });
    await page.waitForFunction(() => window.tarvolInstruments.terminal.buffer.active.cursorX === 38, { timeout: longWait });
    // The editor's overwrite shape is an underline, at the cell where ←, →, Backspace or a digit act.
    assert.deepStrictEqual(await cursorAt(), { shown: true, shape: 'underline', column: 38, row: 5, buffer: [38, 5], focused: false });
    await page.tap('#keys button[data-key="Enter"]');
    await waitForDots(page, 3);
    assert.strictEqual((await cursorAt()).shown, false, 'no cursor while the melody plays');
  } finally {
    await page.close();
  }
});

test('by keyboard alone: Shift+Tab leaves the screen for mute, volume and copy while the melody plays; the reader is not flooded', async () => {
  const page = await openPage(browser, server.url, '#tarvol2', { viewport: laptop });
  try {
    await waitForReady(page);
    await page.focus('#reader');
    await page.keyboard.press('Space');
    await page.focus('#start');
    await page.keyboard.press('Enter');
    await waitForStatus(page, 'Type a song number');
    const live = () => page.evaluate(() => document.querySelector('#terminal .xterm-accessibility .live-region').getAttribute('aria-live'));
    assert.strictEqual(await live(), 'polite', 'the prompt is read out, politely');
    await page.keyboard.type('42');
    await page.keyboard.press('Enter');
    await waitForDots(page, 3);
    assert.strictEqual(await live(), 'off', 'no dot is read out');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'mute');
    await page.keyboard.press('Enter');
    assert.strictEqual(await page.evaluate(() => document.getElementById('mute').getAttribute('aria-pressed')), 'true');
    const reached = [];
    for (let tab = 0; tab < 4; ++tab) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepStrictEqual(reached, ['volume', 'voice', 'copy', 'fullscreen']);
    assert.strictEqual(await page.evaluate(() => window.tarvolInstruments.exit), null, 'the melody plays on: no key reached the program');
  } finally {
    await page.close();
  }
});

test('"Choose another" goes back to the start screen with the run\'s edition and song, and starts again from there', async () => {
  const page = await openPage(browser, server.url, '', { viewport: laptop });
  try {
    await waitForReady(page);
    await page.click('input[value="tarvol3"]');
    await page.type('#song', '&H2A');
    await startRun(page);
    await waitForStatus(page, 'Playing song 42.');
    await page.keyboard.press('Space');
    await waitForExit(page);
    await page.click('#another');
    const door = await page.evaluate(() => ({
      door: !document.getElementById('door').hidden, player: !document.getElementById('player').hidden,
      edition: document.querySelector('input[name="edition"]:checked').value, song: document.getElementById('song').value,
      focus: document.activeElement.id, start: document.getElementById('start').textContent,
    }));
    assert.deepStrictEqual(door, { door: true, player: false, edition: 'tarvol3', song: '42', focus: 'song', start: 'Start tarvol3, song 42' });
    await page.click('input[value="tarvol2"]');
    await startRun(page);
    await waitForStatus(page, 'Playing song 42.');
    assert.strictEqual(await page.evaluate(() => location.hash), '#tarvol2&song=42');
  } finally {
    await page.close();
  }
});

// The contrast of two CSS colours, rgb() or rgba() over the page's black.
function contrast(foreground, background) {
  const channels = (text) => text.match(/[\d.]+/g).map(Number);
  const luminance = ([r, g, b]) => {
    const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const [a, b] = [luminance(channels(foreground)), luminance(channels(background))].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axeSource });
  const violations = await page.evaluate(() => window.axe.run(document).then((result) => result.violations));
  return violations.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
}

const sizes = [
  { name: '320×568', viewport: { ...phone, width: 320, height: 568 } },
  { name: '390×844', viewport: phone },
  { name: '844×390', viewport: { ...phone, width: 844, height: 390 } },
  { name: '1280×800', viewport: laptop },
];
const fontSizes = {};
for (const { name, viewport } of sizes) {
  test(`${name}: Start in sight and seen; the screen inside the window at one size in every state; axe-core finds nothing`, async () => {
    const touch = Boolean(viewport.hasTouch);
    const page = await openPage(browser, server.url, '', { viewport });
    try {
      await waitForReady(page);
      const start = await page.evaluate(() => {
        const button = document.getElementById('start');
        const box = button.getBoundingClientRect();
        const style = getComputedStyle(button);
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return { top: box.top, bottom: box.bottom, height: innerHeight, hit: hit !== null && hit.closest('#start') === button,
                 color: style.color, background: style.backgroundColor, opacity: style.opacity, visibility: style.visibility };
      });
      assert.ok(start.top >= 0 && start.bottom <= start.height && start.hit, `Start in sight: ${JSON.stringify(start)}`);
      assert.ok(contrast(start.color, start.background) >= 4.5 && start.opacity === '1' && start.visibility === 'visible',
                `Start drawn to be seen: ${JSON.stringify(start)}`);
      assert.deepStrictEqual(await axeViolations(page), [], 'the start screen');

      const states = [];
      const look = async (state) => {
        // The fit follows a change of layout within a frame or two.
        await page.waitForFunction(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))),
                                   { timeout: longWait });
        const box = await page.evaluate(() => {
          const cells = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
          return { left: cells.left, top: cells.top, right: cells.right, bottom: cells.bottom, width: document.documentElement.clientWidth,
                   height: innerHeight, scrollWidth: document.documentElement.scrollWidth,
                   font: window.tarvolInstruments.terminal.options.fontSize };
        });
        assert.ok(box.left >= 0 && box.top >= 0 && box.right <= box.width && box.bottom <= box.height && box.scrollWidth <= box.width,
                  `${state}: the screen ${JSON.stringify(box)}`);
        states.push({ state, font: box.font });
        assert.deepStrictEqual(await axeViolations(page), [], state);
      };
      await (touch ? page.tap('input[value="tarvol2"]') : page.click('input[value="tarvol2"]'));
      await startRun(page, { tap: touch });
      await waitForStatus(page, 'Type a song number');
      await look('asking');
      if (touch) for (const key of ['4', '2', 'Enter']) await page.tap(`#keys button[data-key="${key}"]`);
      else { await page.keyboard.type('42'); await page.keyboard.press('Enter'); }
      await waitForDots(page, 3);
      await look('playing');
      if (touch) await page.tap('#keys .stop');
      else await page.keyboard.press('Space');
      await waitForExit(page);
      await waitForStatus(page, 'The program has ended');
      await look('ended');
      assert.deepStrictEqual(states.map((s) => s.font), states.map(() => states[0].font), `one size: ${JSON.stringify(states)}`);
      fontSizes[name] = states[0].font;
    } finally {
      await page.close();
    }
  });
}
test('a phone held sideways gets type at least as large as upright', () => {
  assert.ok(fontSizes['844×390'] !== undefined && fontSizes['390×844'] !== undefined, 'both were measured');
  assert.ok(fontSizes['844×390'] >= fontSizes['390×844'], JSON.stringify(fontSizes));
});

test('after one visit the page plays offline; a new version takes over on the next visit', async () => {
  // A copy of the page, so that a new version can be put in its place.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvol-page-'));
  fs.cpSync(pageFolder, folder, { recursive: true });
  const copy = await serve(folder);
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.evaluateOnNewDocument(require('./page_instruments').tarvolInstrument, { rate: 0, capture: 0 });
    await page.goto(`${copy.url}#tarvol`);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: longWait });
    await page.setOfflineMode(true);
    await page.reload();
    await startRun(page);
    await waitForDots(page, 3);
    assert.strictEqual(await page.evaluate(() => window.tarvolInstruments.context.state), 'running');

    // A new build: another worker (its version) and a changed page.
    const worker = path.join(folder, 'service_worker.js');
    fs.writeFileSync(worker, fs.readFileSync(worker, 'utf8').replace(/const version = '([^']*)'/, "const version = '$1-next'"));
    fs.appendFileSync(path.join(folder, 'page.css'), '\n#door { --next-version: 1; }\n');
    await page.setOfflineMode(false);
    await page.reload();
    await page.waitForFunction(() => caches.keys().then((names) => names.length === 1 && names[0].endsWith('-next')),
                               { timeout: longWait });
    await page.setOfflineMode(true);
    await page.reload();
    await waitForReady(page);
    assert.strictEqual(await page.evaluate(() => getComputedStyle(document.getElementById('door')).getPropertyValue('--next-version').trim()),
                       '1', 'the new version plays offline');
  } finally {
    await context.close();
    await copy.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
