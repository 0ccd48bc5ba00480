// What the tests and the benchmark watch on the page, from outside it: run
// in the page before any of its own scripts (puppeteer's
// evaluateOnNewDocument), it wraps the globals the page builds on — the
// terminal emulator's class, the module's factory, the audio context, the
// worklet node and, inside the audio worklet, the output's processor — and
// records into window.tarvolInstruments what passes through them. The page
// itself carries no instrument.
//
// `options`: { rate } plays at that sample rate; { capture: n } keeps the
// first n samples the program sends to the audio output (the output plays
// them in order, times the volume's gain, which is 1 unless moved).
function tarvolInstrument(options) {
  const record = {
    terminal: null,     // the page's terminal emulator
    context: null,      // its audio context
    node: null,         // its audio output's worklet node
    runs: 0,            // runs of the program started
    startedAt: null,    // when the last run started, on the page's clock
    exit: null,         // the last run's exit status, once it has ended
    states: [],         // what the program told the page
    sent: 0,            // samples the program sent to the audio output
    captured: null,     // the first options.capture of them, once all came
    bursts: [],         // blocks sent in one go: { blocks, ms }
    gains: [],          // the gains the page set on its audio output, in order
    played: 0, dry: 0, firstSoundAt: null,
  };
  window.tarvolInstruments = record;

  // A global the page's scripts define: `wrap` sees it as it is defined.
  const trap = (name, wrap) => {
    let value;
    Object.defineProperty(window, name, {
      configurable: true,
      get: () => value,
      set: (defined) => { value = wrap(defined); },
    });
  };

  trap('Terminal', (Terminal) => class extends Terminal {
    constructor(...args) {
      super(...args);
      record.terminal = this;
    }
  });

  let capture = options.capture ? new Float32Array(options.capture) : null;
  let burst = null;
  // Each run: an instance the page made ahead, started by its callMain once
  // the page has given it the run's page object and exit.
  const watchRun = (module) => {
    const page = module.tarvolPage;
    const send = page.audioSend;
    page.audioSend = (samples) => {
      const now = performance.now();
      if (burst && now - burst.last < 1) {
        burst.blocks += 1;
        burst.last = now;
      } else {
        if (burst && burst.blocks > 1) record.bursts.push({ blocks: burst.blocks, ms: burst.last - burst.first });
        burst = { first: now, last: now, blocks: 1 };
      }
      if (capture && record.sent < capture.length) {
        capture.set(samples.subarray(0, Math.min(samples.length, capture.length - record.sent)), record.sent);
        if (record.sent + samples.length >= capture.length) {
          record.captured = capture;
          capture = null;
        }
      }
      record.sent += samples.length;
      send(samples);
    };
    const state = page.state;
    page.state = (name, code, message) => {
      record.states.push({ name, code, message, at: performance.now() });
      state(name, code, message);
    };
    const onExit = module.onExit;
    module.onExit = (status) => {
      onExit(status);
      record.terminal.write('', () => { record.exit = status; });
    };
    record.runs += 1;
    record.exit = null;
    record.startedAt = performance.now();
  };
  trap('createTarvol', (create) => (settings) => create(settings).then((module) => {
    const callMain = module.callMain;
    module.callMain = (args) => {
      watchRun(module);
      return callMain(args);
    };
    return module;
  }));

  // Inside the audio worklet, before the page's own module: the output's
  // processor, wrapped to count the blocks it had to fill, in part or whole,
  // with silence since its first sound (while a melody plays, each is a
  // dropout; the silence after the music has stopped counts too, so a
  // measurement reads the count before stopping it), and to note when the
  // first sample played, on the context's clock.
  const watchOutput = () => {
    const register = globalThis.registerProcessor;
    globalThis.registerProcessor = (name, Processor) => register(name, class extends Processor {
      process(inputs, outputs) {
        const before = this.played;
        const result = super.process(inputs, outputs);
        const count = this.played - before;
        if (this.firstSound === undefined) {
          this.firstSound = null;
          this.dry = 0;
        }
        const first = this.firstSound === null && count > 0;
        if (first) this.firstSound = currentTime;
        if (this.firstSound !== null && count < outputs[0][0].length) this.dry += 1;
        if (first || this.dry !== this.dryReported) {
          this.dryReported = this.dry;
          this.port.postMessage({ dry: this.dry, firstSound: this.firstSound });
        }
        return result;
      }
    });
  };
  if (typeof window.AudioWorklet === 'function') {
    const addModule = window.AudioWorklet.prototype.addModule;
    const source = URL.createObjectURL(new Blob([`(${watchOutput})();`], { type: 'text/javascript' }));
    window.AudioWorklet.prototype.addModule = function (url, ...rest) {
      return addModule.call(this, source).then(() => addModule.call(this, url, ...rest));
    };
  }

  if (typeof window.AudioContext === 'function') {
    const AudioContext = window.AudioContext;
    window.AudioContext = class extends AudioContext {
      constructor(settings = {}) {
        super(options.rate ? { ...settings, sampleRate: options.rate } : settings);
        record.context = this;
      }
    };
    const Node = window.AudioWorkletNode;
    window.AudioWorkletNode = class extends Node {
      constructor(...args) {
        super(...args);
        record.node = this;
        const post = this.port.postMessage.bind(this.port);
        this.port.postMessage = (message, transfer) => {
          if (message.gain !== undefined) record.gains.push(message.gain);
          return transfer ? post(message, transfer) : post(message);
        };
        this.port.addEventListener('message', (event) => {
          const report = event.data;
          if (report.played !== undefined) record.played = report.played;
          if (report.dry === undefined) return;
          record.dry = report.dry;
          if (record.firstSoundAt === null && report.firstSound !== null) {
            // When the first sample left the output, on the page's clock.
            const stamp = record.context.getOutputTimestamp();
            record.firstSoundAt = stamp.performanceTime + (report.firstSound - stamp.contextTime) * 1000;
          }
        });
      }
    };
  }
}

module.exports = { tarvolInstrument };
