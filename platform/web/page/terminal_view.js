// The program's screen on the page: the terminal emulator (xterm.js) with a
// fixed size in cells (80×25 unless the address says otherwise), its font
// chosen so that every cell is inside the window, from a 320 px phone to a
// 4K screen, upright or on its side: the width decides, and the height where
// the rows would not fit. What is typed, and what the emulator answers (the
// cursor report), is kept as bytes until the program takes them.

const encoder = new TextEncoder();

export class TerminalView {
  constructor(element, columns, rows) {
    this.element = element;
    this.terminal = new Terminal({
      cols: columns, rows, fontFamily: 'monospace', fontSize: 16,
      cursorStyle: 'block', scrollback: 0,
    });
    this.input = [];
    this.onInput = null;  // a byte arrived (a waiting program looks at once)
    this.terminal.onData((text) => this.push(encoder.encode(text)));
    this.terminal.onBinary((text) => this.push(Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff)));
    this.opened = false;
  }

  // Shows the emulator; `room` gives the room left for it, { width, height }
  // in pixels.
  open(room) {
    this.room = room;
    if (!this.opened) {
      this.terminal.open(this.element);
      this.opened = true;
      window.addEventListener('resize', () => this.fit());
    }
    this.fit();
  }

  push(bytes) {
    for (const byte of bytes) this.input.push(byte);
    if (this.onInput) this.onInput();
  }

  // As typed: `text` goes through the emulator's own input, as its keys do.
  type(text) { this.terminal.input(text, true); }

  take(capacity) {
    const taken = this.input.slice(0, capacity);
    this.input = this.input.slice(taken.length);
    return Uint8Array.from(taken);
  }

  // A fresh screen for a new run; nothing typed is kept.
  reset() {
    this.terminal.reset();
    this.input = [];
  }

  // The font size that fits the cells in the window: measured at the
  // current size and scaled, then stepped down until nothing sticks out
  // (the cell sizes round to device pixels).
  fit() {
    const screen = this.element.querySelector('.xterm-screen');
    if (!screen || !screen.offsetWidth) return;
    const room = this.room();
    const width = Math.max(room.width, 120);
    const height = Math.max(room.height, 60);
    let size = this.terminal.options.fontSize;
    const scale = Math.min(width / screen.offsetWidth, height / screen.offsetHeight);
    // Kept while it fits and is within a step of the best: a font change
    // draws the whole screen again.
    if (scale >= 1 && size * scale < size + 0.5) return;
    size = Math.max(2, Math.min(64, Math.floor(size * scale * 4) / 4));
    this.terminal.options.fontSize = size;
    for (let tries = 0; tries < 40 && size > 2 && (screen.offsetWidth > width || screen.offsetHeight > height); ++tries) {
      size -= 0.25;
      this.terminal.options.fontSize = size;
    }
  }

  // The text of row `y` of the screen (0 the top), trailing blanks cut off.
  row(y) {
    const buffer = this.terminal.buffer.active;
    return buffer.getLine(buffer.viewportY + y).translateToString(true);
  }

  // Calls `done` once the emulator has taken in everything written so far.
  settled(done) { this.terminal.write('', done); }
}
