#pragma once
// TerminalDevice: the controlling terminal as the program uses it — raw
// mode, the bytes typed (with cursor reports taken out), the buffered output
// and the one restore. The screen and the keyboard ports are built on it.
//
// The input half below is the contract the keyboard relies on.

#include <chrono>
#include <cstdint>
#include <deque>

namespace tarvol::platform {

class TerminalDevice {
 public:
  // --- input ---

  // Bytes typed and not yet taken, in arrival order. Cursor reports that the
  // device asked for never appear here; type-ahead from before the start does.
  std::deque<std::uint8_t>& Input();

  // When the newest byte of Input() arrived.
  std::chrono::steady_clock::time_point LastInputTime() const;

  // Moves what the terminal has sent into Input(), waiting at most `timeout`
  // for something to arrive (zero: do not wait; negative: until input or a
  // break arrives). Never spins. Returns false once the terminal has hung up.
  bool ReadInput(std::chrono::milliseconds timeout);

  // Throws away every byte typed so far, in Input() and in the system's queue.
  void DiscardInput();

  // Ctrl-Break (SIGINT): NotifyBreak is async-signal-safe and wakes a waiting
  // ReadInput; TakeBreak reports each break once.
  void NotifyBreak();
  bool TakeBreak();

  // --- giving the terminal back ---

  // Gives the terminal back as it was found: its modes, the scroll region,
  // autowrap, the cursor's visibility and shape, and the cursor at the
  // console's cursor. Idempotent and async-signal-safe (write and tcsetattr
  // only), so that the end sequence and the signal handlers share it.
  void Restore();

  // After SIGCONT: raw mode, the screen's modes and the cursor once more.
  void Reapply();

  // SIGWINCH: the scroll region and the cursor are sent again (terminals
  // reset the region on resize); async-signal-safe, acted on at the next flush.
  void NotifyResize();
};

}  // namespace tarvol::platform
