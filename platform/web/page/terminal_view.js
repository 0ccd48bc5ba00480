// The program's screen on the page: the terminal emulator (xterm.js) with a
// fixed size in cells (80×25 unless the address says otherwise), its font
// chosen so that every cell is inside the window, from a 320 px phone to a
// 4K screen, upright or on its side: the width decides, and the height where
// the rows would not fit. What is typed, and what the emulator answers (the
// cursor report), is kept as bytes until the program takes them.
//
// The cursor: the shapes the program sets (ESC [ n SP q; ESC [ ? 25 h/l)
// are followed here, without blinking where the visitor asks for reduced
// motion. The emulator draws its cursor only while it has the focus, which
// on a touch screen it is not given (the focus would raise the phone's
// keyboard): there the page draws the cursor over the cursor's cell itself.

const encoder = new TextEncoder();
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

// The cursor of ESC [ n SP q: 0 or 1 a blinking block, 2 a block, 3 and 4
// an underline, 5 and 6 a bar; the odd ones (and 0) blink.
function cursorOfShape(n) {
  const style = n <= 2 ? 'block' : n <= 4 ? 'underline' : 'bar';
  return { style, blink: n === 0 || n % 2 === 1 };
}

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
    this.cursor = { shown: true, style: 'block', blink: false };
    const parser = this.terminal.parser;
    parser.registerCsiHandler({ intermediates: ' ', final: 'q' }, (params) => {
      const shape = cursorOfShape(Number(params[0]) || 0);
      this.cursor.style = shape.style;
      this.cursor.blink = shape.blink;
      this.terminal.options.cursorStyle = shape.style;
      this.terminal.options.cursorBlink = shape.blink && !reducedMotion.matches;
      this.drawCursor();
      return true;
    });
    const showing = (shown) => (params) => {
      if (params.some((param) => Number(param) === 25)) {
        this.cursor.shown = shown;
        queueMicrotask(() => this.drawCursor());
      }
      return false;  // the emulator sets the mode too
    };
    parser.registerCsiHandler({ prefix: '?', final: 'h' }, showing(true));
    parser.registerCsiHandler({ prefix: '?', final: 'l' }, showing(false));
    this.caret = document.createElement('div');
    this.caret.className = 'screen-cursor';
    this.caret.setAttribute('aria-hidden', 'true');
    this.caret.hidden = true;
  }

  // The page's own cursor, over the cursor's cell, while the emulator is
  // not focused and the program shows a cursor.
  drawCursor() {
    const screen = this.element.querySelector('.xterm-screen');
    const focused = this.terminal.textarea && document.activeElement === this.terminal.textarea;
    this.caret.hidden = !screen || !this.cursor.shown || focused || !this.element.offsetParent;
    if (this.caret.hidden) return;
    const buffer = this.terminal.buffer.active;
    const width = screen.offsetWidth / this.terminal.cols;
    const height = screen.offsetHeight / this.terminal.rows;
    const origin = screen.getBoundingClientRect();
    const frame = this.element.getBoundingClientRect();
    const left = origin.left - frame.left + buffer.cursorX * width;
    const top = origin.top - frame.top + buffer.cursorY * height;
    const line = Math.max(2, Math.round(height / 8));
    const box = this.cursor.style === 'block' ? [left, top, width, height]
      : this.cursor.style === 'underline' ? [left, top + height - line, width, line] : [left, top, line, height];
    Object.assign(this.caret.style, { left: `${box[0]}px`, top: `${box[1]}px`, width: `${box[2]}px`, height: `${box[3]}px` });
    this.caret.className = `screen-cursor ${this.cursor.style}${this.cursor.blink ? ' blink' : ''}`;
  }

  // Shows the emulator; `room` gives the room left for it, { width, height }
  // in pixels.
  open(room) {
    this.room = room;
    if (!this.opened) {
      this.terminal.open(this.element);
      this.element.appendChild(this.caret);
      this.opened = true;
      window.addEventListener('resize', () => this.fit());
      this.terminal.onRender(() => this.drawCursor());
      this.terminal.onCursorMove(() => this.drawCursor());
      this.terminal.textarea.addEventListener('focus', () => this.drawCursor());
      this.terminal.textarea.addEventListener('blur', () => this.drawCursor());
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
    this.cursor = { shown: true, style: 'block', blink: false };
    this.terminal.options.cursorStyle = 'block';
    this.terminal.options.cursorBlink = false;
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
