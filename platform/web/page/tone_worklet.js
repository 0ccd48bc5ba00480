// The audio output of the page: plays, in order and without a gap, the
// samples the program's tone device sends (blocks of 128 at the context's
// sample rate), times the visitor's gain (1: as sent; 0: muted); when it has
// none it plays silence. It reports how many it has played, which the tone
// device keeps its lead against.
'use strict';

class ToneOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0;  // into queue[0]
    this.played = 0;
    this.reported = 0;
    this.gain = 1;
    this.blocks = 0;
    this.port.onmessage = (event) => {
      if (event.data.samples) this.queue.push(event.data.samples);
      if (event.data.gain !== undefined) this.gain = event.data.gain;
    };
  }

  process(inputs, outputs) {
    // Nothing sent yet: the output is silence already.
    if (this.queue.length === 0 && this.played === 0) return true;
    const out = outputs[0][0];
    let at = 0;
    while (at < out.length && this.queue.length > 0) {
      const block = this.queue[0];
      const count = Math.min(out.length - at, block.length - this.offset);
      out.set(block.subarray(this.offset, this.offset + count), at);
      at += count;
      this.played += count;
      this.offset += count;
      if (this.offset === block.length) { this.queue.shift(); this.offset = 0; }
    }
    out.fill(0, at);
    if (this.gain !== 1) for (let k = 0; k < at; ++k) out[k] *= this.gain;
    // Reports every 16 blocks while there is something new to say.
    if ((++this.blocks % 16 === 0 && this.played !== this.reported) || (at > 0 && this.queue.length === 0)) {
      this.reported = this.played;
      this.port.postMessage({ played: this.played });
    }
    return true;
  }
}

registerProcessor('tarvol-tone-output', ToneOutput);
