#pragma once
// TerminalPort: a terminal that understands control sequences, as the
// console's screen uses it — its size and the output the screen draws into
// (TerminalOutput), the one send of that output, the cursor question, what
// changed under the program, and the give-back. The Linux terminal device
// and the terminal emulator on a web page implement it; the one screen on it
// (MakeSequenceScreen) drives both with the same code and the same bytes.
// The keyboard's half of a terminal is TerminalInput (terminal_keyboard.h).
//
// Abstract so that the screen can be tested against a recording terminal.
// Rows and columns count from 1.

#include <optional>

#include "platform/terminal/terminal_input_queue.h"
#include "platform/terminal/terminal_output.h"

namespace tarvol::platform {

class TerminalPort {
 public:
  struct Size {
    int columns = 0, rows = 0;
  };

  virtual ~TerminalPort() = default;

  // What the screen draws, buffered; its Columns() and Rows() are the
  // terminal's size (at most 255 columns, at least 2 rows).
  virtual TerminalOutput& Output() = 0;

  // Sends what Output() holds, in one piece.
  virtual void Flush() = 0;

  // Where the cursor stood when the console started, from the cursor report:
  // asked at the first call (after sending what is buffered), the same
  // answer afterwards. None when no answer came in time. Bytes typed
  // meanwhile stay input.
  virtual std::optional<CellPosition> StartCursor() = 0;

  // Asks again where the cursor stands now; none without an answer in time.
  virtual std::optional<CellPosition> AskCursor() = 0;

  // The terminal's new size, once after each resize; none where the
  // terminal never changes size.
  virtual std::optional<Size> TakeNewSize() = 0;

  // Whether the program was continued after a stop since the last call.
  virtual bool TakeContinued() = 0;

  // Sends Output().RestoreText(): the terminal's modes, the scroll region,
  // autowrap, the cursor's visibility and shape as they were found, and the
  // cursor at the console's cursor (Output().SetRestoreCursor). Output
  // buffered and not flushed is dropped. Idempotent.
  virtual void GiveBack() = 0;
};

}  // namespace tarvol::platform
