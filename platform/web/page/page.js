// The page: a start screen that says what tarvol is and lets the visitor
// choose the edition and a song number; a start control that is also the
// browser's audio gesture; then runs of the program, each a fresh instance
// of the module (tarvol.js, tarvol.wasm: createTarvol), on the terminal
// emulator and the audio output, as Module.tarvolPage (page_bridge.js)
// reaches them. The program tells the page what it is doing; the status
// line, the on-screen keys, the address and "play again" follow it.
//
// The address: #tarvol2&song=42&size=100x30 — the edition, a song number
// typed at the prompt, the screen's size in cells. With an edition in it,
// the first key or click starts that run at once.
//
// The start screen is plain HTML, there before any script runs: its Start
// says "Loading…" and does nothing until the program and the audio output
// are ready, and what the visitor chose meanwhile is kept.

import { AudioOutput } from './page_audio.js';
import { OnScreenKeys } from './onscreen_keys.js';
import { TerminalView } from './terminal_view.js';

const editions = ['tarvol', 'tarvol2', 'tarvol3'];
// What the address may hand the prompt: printable text, typed there as it is
// (the program judges it, as it judges a typed line).
const songText = /^[\x20-\x7e]{1,40}$/;
const $ = (id) => document.getElementById(id);

function readAddress() {
  const parts = location.hash.replace(/^#/, '').split('&').filter(Boolean);
  const address = { edition: null, song: null, columns: 80, rows: 25, size: null };
  for (const part of parts) {
    const [name, value = ''] = part.split('=');
    let text = '';
    try { text = decodeURIComponent(value); } catch (error) { continue; }
    if (editions.includes(name.toLowerCase())) address.edition = name.toLowerCase();
    else if (name === 'song' && songText.test(text)) address.song = text;
    else if (name === 'size' && /^\d+x\d+$/.test(value)) {
      const [c, r] = value.split('x').map(Number);
      address.columns = Math.min(Math.max(c, 1), 255);
      address.rows = Math.min(Math.max(r, 2), 100);
      address.size = value;
    }
  }
  return address;
}

// The run's edition and song in the address, to share and to come back to.
function writeAddress(edition, song) {
  let hash = `#${edition}`;
  if (song !== null && edition !== 'tarvol') hash += `&song=${encodeURIComponent(song)}`;
  if (address.size) hash += `&size=${address.size}`;
  history.replaceState(null, '', hash);
}

const address = readAddress();
const audio = new AudioOutput();
const view = new TerminalView($('terminal'), address.columns, address.rows);
const keys = new OnScreenKeys($('keys'), view);
const wasm = fetch('tarvol.wasm').then((response) => {
  if (!response.ok) throw new Error(`tarvol.wasm: ${response.status}`);
  return response.arrayBuffer();
});

// The next run's instance, made ahead (compiled and instantiated, its main
// not yet called), so that a start only has to call main. Whatever calls it
// makes into the page go to the run it is given (`instance.tarvolPage`).
// The first is made at once, as the page's scripts run.
let prepared = null;
function prepare() {
  prepared = wasm.then((binary) => createTarvol({
    noInitialRun: true,
    wasmBinary: binary,
    print: () => {},
    printErr: (text) => console.warn(text),
  }));
}
prepare();
const status = $('status');
const say = (text) => { status.textContent = text; };

// --- the settings: the sound and the screen reader, kept for the next visit ---
const settings = { volume: null, muted: false, voice: 'ideal', reader: false };
try { Object.assign(settings, JSON.parse(localStorage.getItem('tarvol') || '{}')); } catch (error) { /* none kept */ }
const keep = () => { try { localStorage.setItem('tarvol', JSON.stringify(settings)); } catch (error) { /* not kept */ } };

// The volume slider spends its travel where it is heard: steps of 0.5 dB
// from the loudest down to -40 dB, and a few coarse steps (about 5 dB each)
// below it to the quietest, about a tenth of the travel.
const volume = $('volume');
const heardFloor = -40;
const fineStep = 0.5;
const coarseSteps = Math.ceil((heardFloor - tarvolShared.quietestDecibels) / 5);
const coarseStep = (heardFloor - tarvolShared.quietestDecibels) / coarseSteps;
const decibelsAt = (position) => (position < coarseSteps
  ? tarvolShared.quietestDecibels + position * coarseStep
  : Math.min(heardFloor + (position - coarseSteps) * fineStep, tarvolShared.loudestDecibels));
const positionOf = (decibels) => (decibels < heardFloor
  ? Math.round((decibels - tarvolShared.quietestDecibels) / coarseStep)
  : coarseSteps + Math.round((decibels - heardFloor) / fineStep));
volume.min = 0;
volume.max = positionOf(tarvolShared.loudestDecibels);
volume.step = 1;
const playersDecibels = 20 * Math.log10(tarvolShared.playersLevel);
function showSound() {
  const decibels = settings.volume === null ? playersDecibels : settings.volume;
  volume.value = positionOf(decibels);
  $('volume-value').textContent = `${decibels.toFixed(1).replace('-', '−')} dB`;
  volume.setAttribute('aria-valuetext', `${decibels.toFixed(1)} decibels${settings.muted ? ', muted' : ''}`);
  $('mute').setAttribute('aria-pressed', String(settings.muted));
  $('mute').textContent = settings.muted ? 'Unmute' : 'Mute';
  $('voice').value = settings.voice;
  audio.setVolume(settings.volume, settings.muted);
}
volume.addEventListener('input', () => { settings.volume = decibelsAt(Number(volume.value)); showSound(); keep(); });
$('mute').addEventListener('click', () => { settings.muted = !settings.muted; showSound(); keep(); });
$('voice').addEventListener('change', () => {
  settings.voice = $('voice').value;
  $('voice-hint').hidden = current === null;
  keep();
});
// Screen-reader mode: the emulator's rows as text for assistive technology.
// What the program writes is read out politely, and not at all while the
// melody plays (a dot a tone; the status line says what plays).
let spoken = 'polite';
function speak(how) {
  spoken = how;
  const region = document.querySelector('#terminal .xterm-accessibility .live-region');
  if (region) region.setAttribute('aria-live', how);
}
$('reader').checked = settings.reader;
view.terminal.options.screenReaderMode = settings.reader;
$('reader').addEventListener('change', () => {
  settings.reader = $('reader').checked;
  view.terminal.options.screenReaderMode = settings.reader;
  speak(spoken);
  keep();
});
showSound();

// --- the view: full screen, the copied link ---
const fullscreen = $('fullscreen');
fullscreen.hidden = !document.fullscreenEnabled;
fullscreen.addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.documentElement.requestFullscreen().catch(() => {});
});
document.addEventListener('fullscreenchange', () => {
  fullscreen.textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
  view.fit();
});
$('copy').addEventListener('click', () => {
  const copied = $('copied');
  clearTimeout(copied.timer);
  navigator.clipboard.writeText(location.href).then(() => {
    copied.textContent = 'Link copied.';
    copied.timer = setTimeout(() => { copied.textContent = ''; }, 5000);
  }, () => { copied.textContent = `The link: ${location.href}`; });  // to copy by hand
});

// Shift+Tab leaves the program's screen for the controls (Tab itself, like
// every other key, is the program's).
view.terminal.attachCustomKeyEventHandler((event) => {
  if (event.key !== 'Tab' || !event.shiftKey) return true;
  if (event.type === 'keydown') {
    event.preventDefault();
    $('mute').focus();
  }
  return false;
});

// A control clicked with the mouse while the program runs hands the keys
// back to the program (one reached by Tab keeps the focus).
$('controls').addEventListener('click', (event) => {
  if (current !== null && event.detail > 0 && event.target.closest('button') && !touch()) view.terminal.focus();
});

// --- the start screen ---
const form = $('choice');
const song = $('song');
for (const node of document.querySelectorAll('.first-song')) node.textContent = tarvolShared.firstSong;
const startButton = $('start');
let ready = false;  // the program and the audio output can run
const chosenEdition = () => form.elements.edition.value;
function showChoice() {
  song.disabled = chosenEdition() === 'tarvol';
  const text = song.value.trim();
  if (ready) startButton.textContent = `Start ${chosenEdition()}${!song.disabled && text ? `, song ${text}` : ''}`;
}
form.addEventListener('change', showChoice);
song.addEventListener('input', showChoice);
// The address chooses unless the visitor already has, while the page loaded.
const untouched = form.querySelector('input[name="edition"]:checked').defaultChecked && song.value === song.defaultValue;
if (untouched && address.edition) form.elements.edition.value = address.edition;
if (untouched && address.song !== null) song.value = address.song;
showChoice();

// Whatever the visitor typed goes to the prompt as typed: the program
// answers a line it cannot read ("Redo from start").
function begin() {
  if (!ready || current !== null) return;
  const text = song.disabled ? '' : song.value.trim();
  start({ edition: chosenEdition(), song: text === '' ? null : text });
}
startButton.addEventListener('click', begin);
// The press that starts a run wakes the audio output already, so that the
// sound is running by the time its click starts the program (a mouse's
// press is a gesture the browser takes; a touch's counts at its end).
startButton.addEventListener('pointerdown', () => { if (ready) audio.wake(); });
form.addEventListener('submit', (event) => { event.preventDefault(); begin(); });  // Enter in the song field

// A deep link starts at the first key, or the first click (or tap) outside
// the start screen's own controls, which keep working as without it (a card
// chooses its edition). The key or click that starts it goes no further:
// neither the program nor the player that appears under the finger gets it.
// A tap starts at its click, the end of the gesture, so that nothing is
// left of it to land on the new layout.
if (address.edition) {
  startButton.focus();
  const first = (event) => {
    if (!ready || current !== null) return;
    if (event.type === 'click' && event.target.closest('#controls, #choice .edition, #choice .song, #start')) return;
    if (event.type === 'keydown' && (['Tab', 'Shift', 'Control', 'Alt', 'Meta'].includes(event.key) ||
                                     event.target.closest('#controls, input, select'))) return;
    event.preventDefault();
    event.stopPropagation();
    removeEventListener('keydown', first, true);
    removeEventListener('click', first, true);
    begin();
  };
  addEventListener('keydown', first, true);
  addEventListener('click', first, true);
}

// Ready once the next run's instance is made and the audio output opened
// (or known to be missing): a start then only has to call the program.
Promise.all([prepared, audio.opened]).then(() => {
  ready = true;
  startButton.disabled = false;
  showChoice();
  if (address.edition) startButton.focus();
}, (error) => {
  startButton.textContent = 'The program could not be loaded';
  $('door-status').textContent = `${error.message || error}. Reload the page to try again.`;
});

// --- the runs ---
let current = null;  // the run on screen, once there is one
const touch = () => keys.wanted;

// The room the screen may take. Upright: the window's width, and its height
// less the dock below (the status, the keys, the buttons after the run) and,
// where they take little of it, the controls. On its side (a phone held
// sideways) the dock stands beside the screen, which gets the window's
// height. The dock keeps the height of its tallest state, so that the
// screen has one size for the whole run.
const sideways = matchMedia('(orientation: landscape) and (max-height: 500px)');
let reservedFor = null;
function reserveDock() {
  const size = `${innerWidth}x${innerHeight}`;
  if (reservedFor === size) return;
  reservedFor = size;
  const dock = $('dock');
  const after = $('after');
  const [mode, afterHidden] = [keys.mode, after.hidden];
  dock.style.minHeight = '';
  let tallest = 0;
  for (const [keysMode, afterShown] of [['line', false], ['stop', false], ['none', true]]) {
    keys.setMode(keysMode);
    after.hidden = !afterShown;
    tallest = Math.max(tallest, dock.offsetHeight);
  }
  keys.setMode(mode);
  after.hidden = afterHidden;
  dock.style.minHeight = `${tallest}px`;
}
function room() {
  reserveDock();
  const dock = $('dock');
  const margins = 16;  // the screen's margin above and the page's padding
  if (sideways.matches) {
    return { width: document.documentElement.clientWidth - margins - dock.offsetWidth - 8, height: innerHeight - margins };
  }
  const controls = $('controls').offsetHeight;
  const below = controls <= innerHeight / 4 ? controls : 0;
  return { width: document.documentElement.clientWidth - margins, height: innerHeight - dock.offsetHeight - below - margins - 8 };
}

function start(choice) {
  const sound = audio.start(1000);  // first, while the gesture holds
  // run.song: the song the program said it plays, once it has.
  const run = { choice, song: null, end: null };
  current = run;
  $('door').hidden = true;
  $('player').hidden = false;
  $('after').hidden = true;
  $('voice-hint').hidden = true;
  keys.setMode('none');
  say('Starting…');
  view.open(room);
  speak('polite');
  view.reset();
  writeAddress(choice.edition, choice.song);
  if (choice.song !== null) view.push(new TextEncoder().encode(`${choice.song}\r`));
  if (!touch()) view.terminal.focus();
  if (prepared === null) prepare();
  const instance = prepared;
  prepared = null;
  Promise.all([sound, instance]).then(([audible, module]) => {
    $('sound-note').hidden = audible;
    if (!audible) $('sound-note').textContent = `No sound: ${audio.why}. The melody plays on silently, at its pace.`;
    audio.beginRun();
    launch(run, audible, module);
    prepare();  // the next run's, while this one plays
  }, (error) => say(`The program could not be loaded (${error.message || error}). Reload the page to try again.`));
}

function launch(run, audible, module) {
  const page = {
    wake: null,  // set by a waiting program (page_bridge.js)
    edition: () => run.choice.edition,
    voice: () => settings.voice,
    write: (bytes) => view.terminal.write(bytes),
    columns: () => view.terminal.cols,
    rows: () => view.terminal.rows,
    takeInput: (capacity) => view.take(capacity),
    discardInput: () => { view.input = []; },
    audioRate: () => (audible ? audio.rate() : 0),
    audioPlayed: () => audio.runPlayed(),
    audioSend: (samples) => audio.send(samples),
    song: (number) => { run.song = number; },
    state: (name, code, message) => changed(run, name, code, message),
  };
  view.onInput = () => { if (page.wake) page.wake(); };
  module.tarvolPage = page;
  module.onExit = () => view.settled(() => ended(run));
  module.callMain([]);
}

function changed(run, name, code, message) {
  speak(name === 'playing' ? 'off' : 'polite');
  if (name === 'asking') {
    keys.setMode('line');
    say('Type a song number, then press Enter.');
  } else if (name === 'playing') {
    keys.stopLabel = 'Stop the music';
    keys.setMode('stop');
    writeAddress(run.choice.edition, String(run.song));
    say(`Playing song ${run.song}. Any key stops the music.`);
  } else if (name === 'ending') {
    run.end = code === 0 ? null : message;
    if (code === 0) {
      keys.setMode('none');
    } else {
      keys.stopLabel = 'Any key';
      keys.setMode('stop');
      say(`Ended with ${message}. Any key goes on.`);
    }
  }
  // The keys shown changed the room left; refitted after the program's turn
  // (it is telling this from inside a tone's call).
  requestAnimationFrame(() => view.fit());
}

function ended(run) {
  keys.setMode('none');
  say(run.end === null ? 'The program has ended.' : `Ended with ${run.end}.`);
  $('after').hidden = false;
  $('again').focus();
  view.fit();
}

$('again').addEventListener('click', () => {
  const song = current.choice.edition === 'tarvol' ? null : current.song === null ? current.choice.song : String(current.song);
  start({ edition: current.choice.edition, song });
});
$('another').addEventListener('click', () => {
  form.elements.edition.value = current.choice.edition;
  song.value = current.song !== null && current.choice.edition !== 'tarvol' ? String(current.song) : '';
  current = null;
  $('player').hidden = true;
  $('door').hidden = false;
  showChoice();
  song.disabled ? $('start').focus() : song.focus();
});

// The page's files kept for offline play and installing, once the page has
// loaded (so that they do not compete with its first load).
if ('serviceWorker' in navigator) {
  addEventListener('load', () => navigator.serviceWorker.register('service_worker.js').catch(() => {}));
}

// Another edition or song typed into the address: a fresh start.
addEventListener('hashchange', () => location.reload());
