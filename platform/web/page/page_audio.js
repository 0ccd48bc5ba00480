// The page's audio output: an AudioWorklet (tone_worklet.js) that plays the
// samples the program's tone device sends, at the visitor's volume. It is
// opened as the page loads, so that the start control only has to resume it
// (browsers start sound only from a key or a click); where it cannot be had,
// `why` says so and the program plays on its silent clock.

export class AudioOutput {
  constructor() {
    this.context = null;
    this.node = null;
    this.why = null;          // why there is no sound, once known
    this.played = 0;          // samples the output has played, over every run
    this.sent = 0;            // samples sent to it, over every run
    this.runFrom = 0;         // what was sent before this run
    this.gain = 1;
    this.pending = [];
    this.posting = false;
    this.opened = this.open();
  }

  async open() {
    if (typeof AudioContext !== 'function') {
      this.why = 'this browser has no Web Audio';
      return false;
    }
    try {
      this.context = new AudioContext({ latencyHint: 'interactive' });
      await this.context.audioWorklet.addModule('tone_worklet.js');
      this.node = new AudioWorkletNode(this.context, 'tarvol-tone-output', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
      });
      this.node.port.onmessage = (event) => {
        if (event.data.played !== undefined) this.played = event.data.played;
      };
      this.node.connect(this.context.destination);
      this.node.port.postMessage({ gain: this.gain });
      return true;
    } catch (error) {
      this.why = `the audio output could not be opened (${error.message || error})`;
      this.context = null;
      this.node = null;
      return false;
    }
  }

  // From a gesture's first event: the output resumed, if the browser lets it.
  wake() { if (this.context) this.context.resume().catch(() => {}); }

  // From the start control's event: resolves true once the sound runs, or
  // false (and `why`) after `ms` without it.
  start(ms) {
    if (this.context) this.context.resume().catch(() => {});  // within the gesture
    return this.opened.then((opened) => {
      if (!opened) return false;
      if (this.context.state === 'running') return true;
      return Promise.race([
        this.context.resume().then(() => this.context.state === 'running', () => false),
        new Promise((resolve) => setTimeout(() => resolve(false), ms)),
      ]).then((running) => {
        if (!running) this.why = `the browser did not start the sound within ${ms / 1000} s`;
        return running;
      });
    });
  }

  // The volume in decibels relative to full scale, as --volume takes it, or
  // null for the players' own level; muted: silence, the melody going on.
  setVolume(decibels, muted) {
    const level = decibels === null ? tarvolShared.playersLevel : 10 ** (decibels / 20);
    this.gain = muted ? 0 : decibels === null ? 1 : level / tarvolShared.playersLevel;
    if (this.node) this.node.port.postMessage({ gain: this.gain });
  }

  // A run starts: its sample count starts at 0 after what earlier runs sent.
  beginRun() { this.runFrom = this.sent; }
  rate() { return this.node && this.context.state === 'running' ? this.context.sampleRate : 0; }
  runPlayed() { return Math.max(0, this.played - this.runFrom); }

  send(samples) {
    this.sent += samples.length;
    this.pending.push(samples);
    if (!this.posting) {
      this.posting = true;
      queueMicrotask(() => this.post());
    }
  }

  // What one run of the program wrote in one go, in one message.
  post() {
    this.posting = false;
    if (!this.node || this.pending.length === 0) return;
    const size = this.pending.reduce((sum, block) => sum + block.length, 0);
    const samples = new Float32Array(size);
    let at = 0;
    for (const block of this.pending) { samples.set(block, at); at += block.length; }
    this.pending = [];
    this.node.port.postMessage({ samples }, [samples.buffer]);
  }
}
