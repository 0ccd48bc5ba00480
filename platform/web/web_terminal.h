#pragma once
// WebTerminal: the terminal emulator on the page as the program uses it —
// the bytes typed (with the cursor report taken out) and the output, sent in
// one piece per operation. The screen and the keyboard ports are built on
// it, with the same control sequences as on a Linux terminal; the emulator
// sends the same bytes for each key as a terminal in raw mode does, so the
// terminal keyboard decodes them unchanged.
//
// Waits suspend the program's thread and let the page run (its key events,
// its audio); `while_waiting` runs before each pause, so that the tone
// device keeps its sound coming during a wait for a key.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "platform/screen.h"

namespace tarvol::platform {

class WebTerminal {
 public:
  using Clock = std::chrono::steady_clock;
  struct Cell {
    int row = 0, column = 0;
  };

  explicit WebTerminal(std::function<void()> while_waiting);

  // The emulator's size at the start, in cells: at most 255 columns, at least 2 rows.
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

  // Where the cursor stands, from the emulator's cursor report (ESC [ 6 n),
  // asked at the first call and waited for at most 300 ms; none when no
  // answer came. Bytes typed meanwhile stay input.
  std::optional<Cell> StartCursor();

  // Bytes typed and not yet taken, and when the newest arrived.
  std::deque<std::uint8_t>& Input() { return input_; }
  Clock::time_point LastInputTime() const { return last_input_time_; }
  // Moves what was typed into Input(), waiting at most `timeout` for
  // something to come (zero: not at all; negative: until it comes). Sends
  // the buffered output first.
  void ReadInput(std::chrono::milliseconds timeout);
  void DiscardInput();

  // Output, buffered until Flush.
  void Append(std::string_view bytes) { output_ += bytes; }
  void Flush();

 private:
  void TakeArrived();
  bool TakeCursorReport();

  std::function<void()> while_waiting_;
  int columns_, rows_;
  std::deque<std::uint8_t> input_;
  Clock::time_point last_input_time_{};
  std::string output_;
  bool cursor_asked_ = false;
  std::optional<Cell> start_cursor_;
  std::size_t report_from_ = 0;  // where in input_ an answer may begin
};

// Suspends the program's thread for about `milliseconds`, or until a key is
// typed, letting the page run meanwhile.
void PauseOnPage(int milliseconds);

// The screen and the keyboard on `terminal`, which must outlive them.
std::unique_ptr<Screen> MakeWebScreen(WebTerminal& terminal);
std::unique_ptr<Keyboard> MakeWebKeyboard(WebTerminal& terminal);

}  // namespace tarvol::platform
