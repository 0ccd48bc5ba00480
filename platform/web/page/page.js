// The page around the program: the terminal emulator (xterm.js), the audio
// output (tone_worklet.js), the address's choices, and Module.tarvolPage,
// through which the program reaches them (page_bridge.js). The program
// itself (tarvol.js, tarvol.wasm) is loaded once the audio output is
// settled: at once where the browser lets audio start, else at the first
// key or click, which only starts the sound and never reaches the program.
'use strict';

(function () {
  const editions = ['tarvol', 'tarvol2', 'tarvol3'];
  const blockFrames = 128;

  // #tarvol2&song=42&size=80x25&rate=48000: the edition, a song number
  // typed at the start, the screen's size, the audio's sample rate.
  function readAddress() {
    const parts = location.hash.replace(/^#/, '').split('&').filter(Boolean);
    const choices = { edition: 'tarvol3', song: null, columns: 80, rows: 25, rate: 0, capture: 0 };
    for (const part of parts) {
      const [name, value = ''] = part.split('=');
      if (editions.includes(name.toLowerCase())) choices.edition = name.toLowerCase();
      else if (name === 'song' && /^[-+ 0-9]{1,20}$/.test(value)) choices.song = value;
      else if (name === 'size' && /^\d+x\d+$/.test(value)) {
        const [c, r] = value.split('x').map(Number);
        choices.columns = Math.min(Math.max(c, 1), 255);
        choices.rows = Math.min(Math.max(r, 2), 100);
      } else if (name === 'rate' && /^\d+$/.test(value)) choices.rate = Number(value);
      else if (name === 'capture' && /^\d+$/.test(value)) choices.capture = Number(value);
    }
    return choices;
  }

  const choices = readAddress();
  const status = document.getElementById('status');
  const say = (text) => { status.textContent = text; };

  // --- the terminal emulator ---
  const terminal = new Terminal({
    cols: choices.columns,
    rows: choices.rows,
    fontFamily: 'monospace',
    fontSize: 16,
    cursorStyle: 'block',
    scrollback: 0,
  });
  terminal.open(document.getElementById('terminal'));

  // The screen keeps its size in cells; its font follows the page's size.
  function fitFont() {
    const screen = document.querySelector('#terminal .xterm-screen');
    if (!screen || !screen.offsetWidth) return;
    const size = terminal.options.fontSize;
    const room = Math.min((window.innerWidth - 16) / screen.offsetWidth,
                          (window.innerHeight * 0.8) / screen.offsetHeight);
    const wanted = Math.max(8, Math.min(40, Math.floor(size * room)));
    if (wanted !== size) terminal.options.fontSize = wanted;
  }
  fitFont();
  window.addEventListener('resize', fitFont);

  // What is typed, and what the emulator answers (the cursor report), as
  // the bytes a terminal sends; kept until the program takes them.
  const encoder = new TextEncoder();
  let input = [];
  const arrived = () => { if (page.wake) page.wake(); };  // a waiting program looks at once
  terminal.onData((text) => { for (const byte of encoder.encode(text)) input.push(byte); arrived(); });
  terminal.onBinary((text) => { for (let i = 0; i < text.length; ++i) input.push(text.charCodeAt(i) & 0xff); arrived(); });
  if (choices.song !== null) for (const byte of encoder.encode(choices.song + '\r')) input.push(byte);

  // --- the audio output ---
  const audio = {
    context: null, node: null, rate: 0,
    sent: 0, played: 0, dry: 0,
    // Blocks the program wrote in one go, and how long they took together
    // (the synthesis runs between the sends; the page's clock is too coarse
    // for one block alone).
    bursts: [], burst: null,
    pending: [], posting: false, firstSound: null, firstSoundAt: null, captured: null,
  };

  function post() {
    audio.posting = false;
    if (!audio.node || audio.pending.length === 0) return;
    const size = audio.pending.reduce((sum, block) => sum + block.length, 0);
    const samples = new Float32Array(size);
    let at = 0;
    for (const block of audio.pending) { samples.set(block, at); at += block.length; }
    audio.pending = [];
    audio.node.port.postMessage({ samples }, [samples.buffer]);
  }

  async function openAudio() {
    try {
      audio.context = new AudioContext(choices.rate ? { sampleRate: choices.rate, latencyHint: 'interactive' }
                                                    : { latencyHint: 'interactive' });
      await audio.context.audioWorklet.addModule('tone_worklet.js');
      audio.node = new AudioWorkletNode(audio.context, 'tarvol-tone-output', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
        processorOptions: { capture: choices.capture },
      });
      audio.node.port.onmessage = (event) => {
        const report = event.data;
        if (report.played !== undefined) {
          audio.played = report.played;
          audio.dry = report.dry;
          if (audio.firstSound === null && report.firstSound !== null) {
            // When the first sample left the output, on the page's clock.
            const stamp = audio.context.getOutputTimestamp();
            audio.firstSound = report.firstSound;
            audio.firstSoundAt = stamp.performanceTime + (report.firstSound - stamp.contextTime) * 1000;
          }
        }
        if (report.captured) audio.captured = report.captured;
      };
      audio.node.connect(audio.context.destination);
      return true;
    } catch (error) {
      audio.context = null;
      audio.node = null;
      return false;
    }
  }

  // Resolves once the audio runs, or false after `ms` without it.
  function audioRunning(ms) {
    if (audio.context.state === 'running') return Promise.resolve(true);
    return Promise.race([
      audio.context.resume().then(() => audio.context.state === 'running', () => false),
      new Promise((resolve) => setTimeout(() => resolve(false), ms)),
    ]);
  }

  // --- the program ---
  const page = {
    wake: null,  // set by a waiting program (page_bridge.js)
    edition: () => choices.edition,
    write: (bytes) => terminal.write(bytes),
    columns: () => terminal.cols,
    rows: () => terminal.rows,
    takeInput: (capacity) => {
      const taken = input.slice(0, capacity);
      input = input.slice(taken.length);
      return Uint8Array.from(taken);
    },
    discardInput: () => { input = []; },
    audioRate: () => audio.rate,
    audioPlayed: () => audio.played,
    audioSend: (samples) => {
      const now = performance.now();
      if (audio.burst && now - audio.burst.last < 1) {
        audio.burst.blocks += 1;
        audio.burst.last = now;
      } else {
        if (audio.burst && audio.burst.blocks > 1) audio.bursts.push(audio.burst);
        audio.burst = { first: now, last: now, blocks: 1 };
      }
      audio.sent += samples.length;
      audio.pending.push(samples);
      if (!audio.posting) { audio.posting = true; queueMicrotask(post); }
    },
  };
  window.tarvolAudio = audio;  // for the tests and the benchmark
  window.tarvolTerminal = terminal;
  window.tarvolStartedAt = null;
  window.tarvolExit = null;

  function start(sound) {
    audio.rate = sound ? audio.context.sampleRate : 0;
    say(sound ? 'Playing. Any key stops the music.'
              : 'Playing without sound: the browser gave no audio output.');
    terminal.focus();
    window.tarvolStartedAt = performance.now();
    window.Module = {
      tarvolPage: page,
      print: () => {},
      printErr: (text) => console.warn(text),
      onExit: (status) => {
        // Once the emulator has taken in all that the program wrote.
        terminal.write('', () => {
          window.tarvolExit = status;
          say('The program has ended. Reload the page to play again.');
        });
      },
    };
    const script = document.createElement('script');
    script.src = 'tarvol.js';
    document.body.appendChild(script);
  }

  async function begin() {
    if (!(await openAudio())) { start(false); return; }
    if (await audioRunning(200)) { start(true); return; }
    say('Press any key or click here to start the sound. That key is not passed to the program.');
    const first = async (event) => {
      event.preventDefault();
      event.stopPropagation();
      window.removeEventListener('keydown', first, true);
      window.removeEventListener('pointerdown', first, true);
      start(await audioRunning(1000));
    };
    window.addEventListener('keydown', first, true);
    window.addEventListener('pointerdown', first, true);
  }

  // Another edition or song in the address: a fresh start.
  window.addEventListener('hashchange', () => location.reload());
  begin();
})();
