#pragma once
// WebTerminal: the terminal emulator on the page as the program uses it —
// the bytes typed, with the cursor report taken out (TerminalInputQueue),
// and the output (TerminalOutput), sent in one piece per operation. It is
// the screen's TerminalPort, so the page's screen is the one every terminal
// gets (MakeSequenceScreen), with the same control sequences as on a Linux
// terminal; the emulator sends the same bytes for each key as a terminal in
// raw mode does, so the terminal keyboard decodes them unchanged.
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
#include <string_view>

#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal/terminal_input_queue.h"
#include "platform/terminal/terminal_output.h"
#include "platform/terminal/terminal_port.h"

namespace tarvol::platform {

class WebTerminal final : public TerminalPort {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WebTerminal(std::function<void()> while_waiting);

  // The emulator's size at the start, in cells: at most 255 columns, at
  // least 2 rows. It does not change while the program runs.
  int Columns() const { return output_.Columns(); }
  int Rows() const { return output_.Rows(); }

  // --- the screen's port ---

  TerminalOutput& Output() override { return output_; }
  void Flush() override;
  // The cursor question waits at most 300 ms for its answer.
  std::optional<CellPosition> StartCursor() override;
  std::optional<CellPosition> AskCursor() override;
  std::optional<Size> TakeNewSize() override { return std::nullopt; }
  bool TakeContinued() override { return false; }
  void GiveBack() override;

  // --- input ---

  // Bytes typed and not yet taken, and when the newest arrived.
  std::deque<std::uint8_t>& Input() { return input_.Bytes(); }
  Clock::time_point LastInputTime() const { return input_.LastArrival(); }
  // Moves what was typed into Input(), waiting at most `timeout` for
  // something to come (zero: not at all; negative: until it comes). Sends
  // the buffered output first.
  void ReadInput(std::chrono::milliseconds timeout);
  void DiscardInput();

 private:
  void TakeArrived();
  void Send(std::string_view bytes);

  std::function<void()> while_waiting_;
  TerminalInputQueue input_;
  TerminalOutput output_;
  bool cursor_asked_ = false;
  std::optional<CellPosition> start_cursor_;
  bool given_back_ = false;
};

// Suspends the program's thread for about `milliseconds`, or until a key is
// typed, letting the page run meanwhile.
void PauseOnPage(int milliseconds);

// The screen and the keyboard on `terminal`, which must outlive them.
std::unique_ptr<Screen> MakeWebScreen(WebTerminal& terminal);
std::unique_ptr<Keyboard> MakeWebKeyboard(WebTerminal& terminal);

}  // namespace tarvol::platform
