// The page as a visitor meets it, in headless Chromium on a laptop's window
// (1280×800) and on a phone held upright (390×844, touch): the start
// screen's controls named and reachable by keyboard; the 80×25 screen inside
// the window at every size from a 320 px phone to a 4K screen, either way
// up; a song chosen by taps on the on-screen keys plays, with the Linux
// program's screen, the song in the address, and "play again" playing it
// again without a reload.
//
//   node page_door_test.js PAGE_FOLDER LINUX_BUILD
// With TARVOL_PAGE_SHOTS=FOLDER it also saves a screenshot of each state.
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const path = require('path');
const test = require('node:test');
const {
  serve, launch, openPage, startRun, screen, comparable, waitForDots, waitForExit, statusText, waitForReady, longWait, phone, laptop,
} = require('./page_harness');

const [pageFolder, linuxBuild] = process.argv.slice(2).map((p) => path.resolve(p));
const scriptedRun = path.join(linuxBuild, 'tests', 'scripted_run');
const shots = process.env.TARVOL_PAGE_SHOTS || null;
// The loudest level --volume takes, as the players' voice defines it.
const loudestDecibels = Number(/kLoudestDecibels = (-?[\d.]+);/.exec(
  require('fs').readFileSync(path.join(__dirname, '..', '..', 'platform', 'sound', 'speaker_voice.h'), 'utf8'))[1]);
const sizes = [{ name: 'laptop', viewport: laptop, tap: false }, { name: 'phone', viewport: phone, tap: true }];

const shoot = (page, name) => (shots ? page.screenshot({ path: path.join(shots, `${name}.png`) }) : null);
const waitForStatus = (page, text) => page.waitForFunction(
  (wanted) => document.getElementById('status').textContent.includes(wanted), { timeout: longWait }, text)
  .catch(async () => assert.fail(`the status "${await statusText(page)}" lacks "${text}"`));
const press = (page, selector, tap) => (tap ? page.tap(selector) : page.click(selector));

// Where the screen's cells stand against the window, and whether the page
// scrolls sideways.
const screenBox = (page) => page.evaluate(() => {
  const box = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
  const root = document.documentElement;
  return { left: box.left, right: box.right, top: box.top, bottom: box.bottom, width: root.clientWidth,
           height: innerHeight, scrollWidth: root.scrollWidth, columns: window.tarvolInstruments.terminal.cols };
});

let server;
let browser;
test.before(async () => {
  server = await serve(pageFolder);
  browser = await launch();
  await browser.defaultBrowserContext().overridePermissions(new URL(server.url).origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

for (const { name, viewport } of sizes) {
  test(`the start screen's controls are named and reached by keyboard, ${name}`, async () => {
    const page = await openPage(browser, server.url, '', { viewport });
    try {
      await waitForReady(page);
      await shoot(page, `${name}-door`);
      const named = [];
      const unnamed = [];
      const walk = (node) => {
        if (['button', 'radio', 'textbox', 'slider', 'combobox', 'checkbox'].includes(node.role)) {
          (node.name && node.name.trim() ? named : unnamed).push(`${node.role} ${node.name || ''}`.trim());
        }
        for (const child of node.children || []) walk(child);
      };
      walk(await page.accessibility.snapshot({ interestingOnly: true }));
      assert.deepStrictEqual(unnamed, [], 'every control has a name');
      for (const wanted of [/^radio tarvol plays song 1280/, /^radio tarvol2 asks/, /^radio tarvol3 asks/,
                            /^textbox Song number/, /^button Start tarvol3$/, /^button Mute$/, /^slider Volume/,
                            /^combobox Voice/, /^button Copy link$/, /^checkbox Screen-reader mode$/]) {
        assert.ok(named.some((control) => wanted.test(control)), `${wanted} among ${JSON.stringify(named)}`);
      }
      // Tab goes through the choice, the song, the start and the controls.
      const reached = new Set();
      for (let tab = 0; tab < 12; ++tab) {
        await page.keyboard.press('Tab');
        reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.name));
      }
      for (const id of ['edition', 'song', 'start', 'mute', 'volume', 'voice', 'copy', 'reader']) {
        assert.ok(reached.has(id), `${id} is reached by Tab (reached: ${[...reached]})`);
      }
      // The screen-reader mode gives the emulator's rows to assistive technology.
      await page.click('#reader');
      await page.click('#start');
      await page.waitForFunction(() => window.tarvolInstruments.runs > 0, { timeout: longWait });
      await page.waitForSelector('#terminal .xterm-accessibility-tree', { timeout: longWait });
    } finally {
      await page.close();
    }
  });
}

// Each group on one page, turned or resized while the melody plays (a change
// between touch and no touch would reload the page).
const screens = [
  [{ ...phone, width: 320, height: 568 }, phone, { ...phone, width: 844, height: 390 }],
  [laptop, { width: 3840, height: 2160 }, { width: 800, height: 1280 }],
];
test('every column of the 80×25 screen is inside the window, from a 320 px phone to a 4K screen, either way up', async () => {
  for (const group of screens) {
    const page = await openPage(browser, server.url, '#tarvol', { viewport: group[0] });
    try {
      await startRun(page, { tap: Boolean(group[0].hasTouch) });
      await waitForDots(page, 3);
      for (const viewport of group) {
        await page.setViewport(viewport);
        const fits = await page.waitForFunction(() => {
          const box = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
          const width = document.documentElement.clientWidth;
          return box.left >= 0 && box.right <= width && document.documentElement.scrollWidth <= width &&
                 box.top >= 0 && box.bottom <= innerHeight && (box.width >= 0.5 * width || box.height >= 0.4 * innerHeight);
        }, { timeout: longWait }).then(() => true, () => false);
        const box = await screenBox(page);
        assert.ok(fits, `${viewport.width}×${viewport.height}: the screen ${JSON.stringify(box)}`);
        assert.strictEqual(box.columns, 80);
        await shoot(page, `screen-${viewport.width}x${viewport.height}`);
      }
      if (group[0].hasTouch) {
        // A key of a real keyboard (Shift: nothing reaches the program) puts the on-screen keys away.
        assert.strictEqual(await page.evaluate(() => document.getElementById('keys').hidden), false);
        await page.keyboard.press('Shift');
        await page.waitForFunction(() => document.getElementById('keys').hidden, { timeout: longWait });
      }
    } finally {
      await page.close();
    }
  }
});

for (const { name, viewport, tap } of sizes) {
  test(`a song chosen with the ${tap ? "on-screen keys' taps" : 'keyboard'} plays as on Linux, goes into the address, and plays again, ${name}`, async () => {
    // 4, 3, Backspace, 1, left, left, right, 2 (over the 1), Enter: "42";
    // a key that sends the wrong bytes gives another song.
    const typed = ['4', '3', 'Backspace', '1', 'ArrowLeft', 'ArrowLeft', 'ArrowRight', '2', 'Enter'];
    const linux = JSON.parse(execFileSync(scriptedRun, [
      'tarvol2', 'text:Random-number', 'type:43\x7f1\x1b[D\x1b[D\x1b[C2\r', 'dots:5', 'type: ', 'exit',
    ], { encoding: 'utf8', timeout: 2 * longWait }));
    assert.strictEqual(linux.timeout, undefined, `the Linux run did not get through: ${JSON.stringify(linux)}`);
    const page = await openPage(browser, server.url, '', { viewport });
    try {
      await waitForReady(page);
      await press(page, 'input[value="tarvol2"]', tap);
      await startRun(page, { tap });
      await waitForStatus(page, 'Type a song number');
      assert.strictEqual(await page.evaluate(() => document.getElementById('keys').hidden), !tap,
                         'the on-screen keys show on a touch screen only');
      await shoot(page, `${name}-asking`);
      for (const key of typed) {
        if (tap) await page.tap(`#keys button[data-key="${key}"]`);
        else await page.keyboard.press(key);
      }
      await waitForDots(page, 5);
      await waitForStatus(page, 'Playing song 42');
      assert.strictEqual(await page.evaluate(() => location.hash), '#tarvol2&song=42');
      await shoot(page, `${name}-playing`);
      await page.bringToFront();
      await page.click('#copy');
      await page.waitForFunction(() => document.getElementById('copied').textContent !== '', { timeout: longWait });
      assert.strictEqual(await page.evaluate(() => document.getElementById('copied').textContent), 'Link copied.');
      assert.strictEqual(await page.evaluate(() => navigator.clipboard.readText()), `${server.url}#tarvol2&song=42`);
      if (tap) await page.tap('#keys .stop');
      else await page.keyboard.press('Space');
      await waitForExit(page);
      assert.deepStrictEqual(comparable(await screen(page)), comparable(linux.rows));
      await waitForStatus(page, 'The program has ended');
      await shoot(page, `${name}-ended`);

      // Play again: the same edition and song, a fresh run, no reload.
      await page.evaluate(() => { window.notReloaded = true; });
      await press(page, '#again', tap);
      await page.waitForFunction(() => window.tarvolInstruments.runs === 2, { timeout: longWait });
      await waitForDots(page, 5);
      await waitForStatus(page, 'Playing song 42');
      if (tap) await page.tap('#keys .stop');
      else await page.keyboard.press('Space');
      await waitForExit(page);
      assert.deepStrictEqual(comparable(await screen(page)), comparable(linux.rows));
      assert.ok(await page.evaluate(() => window.notReloaded === true), 'the page was not reloaded');
    } finally {
      await page.close();
    }
  });
}

test('the volume and mute set the audio output\'s gain, in decibels as --volume takes them; full screen on request', async () => {
  const page = await openPage(browser, server.url, '#tarvol', { viewport: laptop });
  try {
    await page.waitForFunction(() => window.tarvolInstruments.node !== null, { timeout: longWait });
    const gains = () => page.evaluate(() => window.tarvolInstruments.gains);
    assert.deepStrictEqual(await gains(), [1], 'the players\' own level at first');
    // From the players' -6.02 dB down to -12 dB in the slider's steps of 0.5 dB, by keyboard.
    await page.focus('#volume');
    for (let step = 0; step < 12; ++step) await page.keyboard.press('ArrowLeft');
    assert.strictEqual(await page.evaluate(() => document.getElementById('volume-value').textContent), '−12.0 dB');
    const quieter = (await gains()).at(-1);
    assert.ok(Math.abs(quieter - 10 ** (-12 / 20) / 0.5) < 1e-12, `the gain at -12 dB: ${quieter}`);
    // Most of the slider's travel is where the melody is heard: above -40 dB.
    const shown = () => page.evaluate(() => Number(document.getElementById('volume-value').textContent.replace('−', '-').replace(' dB', '')));
    await page.keyboard.press('Home');
    assert.strictEqual(await shown(), -90);
    let quiet = 0;
    while (await shown() < -40) { await page.keyboard.press('ArrowRight'); quiet += 1; }
    const travel = await page.evaluate(() => Number(document.getElementById('volume').max) - Number(document.getElementById('volume').min));
    assert.ok(quiet / travel <= 0.15, `${quiet} of the slider's ${travel} steps are below -40 dB`);
    await page.keyboard.press('End');
    assert.strictEqual(await shown(), loudestDecibels);
    for (let step = 0; step < (loudestDecibels + 12) / 0.5; ++step) await page.keyboard.press('ArrowLeft');
    assert.strictEqual(await shown(), -12);
    await page.click('#mute');
    assert.strictEqual((await gains()).at(-1), 0);
    assert.strictEqual(await page.evaluate(() => document.getElementById('mute').getAttribute('aria-pressed')), 'true');
    await page.click('#mute');
    assert.strictEqual((await gains()).at(-1), quieter);
    await page.click('#fullscreen');
    await page.waitForFunction(() => document.fullscreenElement === document.documentElement &&
                                     document.getElementById('fullscreen').textContent === 'Leave full screen',
                               { timeout: longWait });
    await page.click('#fullscreen');
    await page.waitForFunction(() => document.fullscreenElement === null, { timeout: longWait });
  } finally {
    await page.close();
  }
});

test('a run-time error is named in the status, and the silent clock says why', async () => {
  const page = await openPage(browser, server.url, '#tarvol3&song=13116', { viewport: laptop, noAudio: true });
  try {
    await startRun(page);
    await waitForStatus(page, 'Ended with ');
    const during = await statusText(page);
    assert.match(during, /^Ended with [A-Z][a-z]+.*\. Any key goes on\.$/);
    assert.match(await page.evaluate(() => document.getElementById('sound-note').textContent),
                 /^No sound: this browser has no Web Audio\. The melody plays on silently, at its pace\.$/);
    await shoot(page, 'laptop-error');
    // The pause throws away a key typed at the moment of the error: keys
    // until it ends.
    const deadline = Date.now() + longWait;
    while (!(await waitForExit(page, 500).then(() => true, () => false))) {
      assert.ok(Date.now() < deadline, 'the program did not end');
      await page.keyboard.press('Space');
    }
    assert.strictEqual(await statusText(page), during.replace(' Any key goes on.', ''));
  } finally {
    await page.close();
  }
});
