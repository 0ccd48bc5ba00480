// The on-screen keys, for a touch screen without a keyboard: the digits, the
// minus sign, Backspace, the arrows the line editor moves with, and Enter
// while the program asks for a song number; a "Stop" key while the melody
// plays (and while the program waits for a key after an error). Each sends
// exactly the bytes the emulator sends for that key of a keyboard. They show
// on touch screens and go away once a key of a real keyboard is pressed.

const escape = '\x1b';

// The bytes of each key, as the emulator sends them; the arrows follow the
// cursor-key mode the program left the emulator in.
function keyBytes(key, applicationCursor) {
  switch (key) {
    case 'Backspace': return '\x7f';
    case 'Enter': return '\r';
    case 'ArrowLeft': return applicationCursor ? `${escape}OD` : `${escape}[D`;
    case 'ArrowRight': return applicationCursor ? `${escape}OC` : `${escape}[C`;
    case 'Stop': return ' ';
    default: return key;  // a digit, the minus sign
  }
}

const layout = [
  ['1', '1'], ['2', '2'], ['3', '3'], ['4', '4'], ['5', '5'],
  ['6', '6'], ['7', '7'], ['8', '8'], ['9', '9'], ['0', '0'],
  ['-', '−', 'minus'], ['Backspace', '⌫', 'Backspace'], ['ArrowLeft', '←', 'left'], ['ArrowRight', '→', 'right'],
  ['Enter', 'Enter', 'Enter'],
];

export class OnScreenKeys {
  // `view`: the TerminalView the keys type into.
  constructor(element, view) {
    this.element = element;
    this.view = view;
    this.mode = 'none';  // 'line': the digit keys; 'stop': the stop key; 'none'
    this.wanted = matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;
    this.buttons = [];
    for (const [key, label, name] of layout) this.add(key, label, name || null, '');
    this.stop = this.add('Stop', 'Stop the music', null, 'stop');
    addEventListener('touchstart', () => { this.wanted = true; this.show(); }, { passive: true, capture: true });
    // A key of a real keyboard (not the emulator's own input): no need for these.
    addEventListener('keydown', (event) => {
      if (event.isTrusted && !event.repeat && event.key !== 'Unidentified') {
        this.wanted = false;
        this.show();
      }
    }, true);
  }

  add(key, label, name, kind) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.dataset.key = key;
    if (name) button.setAttribute('aria-label', name);
    if (key === 'Enter') button.className = 'wide';
    if (kind) button.className = kind;
    // A tap keeps the focus where it was: no phone keyboard pops up.
    button.addEventListener('pointerdown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      this.view.type(keyBytes(key, this.view.terminal.modes.applicationCursorKeysMode));
    });
    this.element.appendChild(button);
    if (kind !== 'stop') this.buttons.push(button);
    return button;
  }

  // What the program is doing decides which keys show.
  setMode(mode) {
    this.mode = mode;
    this.show();
  }

  show() {
    this.element.hidden = !this.wanted || this.mode === 'none';
    for (const button of this.buttons) button.hidden = this.mode !== 'line';
    this.stop.hidden = this.mode !== 'stop';
    this.stop.textContent = this.stopLabel || 'Stop the music';
  }
}
