#pragma once
// The keyboard of a terminal: the bytes the terminal sends for each key
// (in raw mode, or from a terminal emulator on a web page), decoded into PC
// keys (DecodeKey), and Ctrl-Break, which arrives on its own way (SIGINT on
// Linux).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "platform/keyboard.h"

namespace tarvol::platform {

// The input half of the terminal, as the keyboard uses it. The platform's
// terminal provides it; abstract so that tests can type bytes at chosen moments.
class TerminalInput {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~TerminalInput() = default;

  // Bytes typed and not yet taken, oldest first.
  virtual std::deque<std::uint8_t>& Input() = 0;
  // When the newest byte of Input() arrived.
  virtual Clock::time_point LastInputTime() const = 0;
  // The time now, on the same clock.
  virtual Clock::time_point Now() const = 0;
  // Moves at most `most` bytes of what has arrived into Input(), waiting at
  // most `timeout` (zero: not at all; negative: until input or a break
  // arrives). Returns false once the terminal has hung up.
  virtual bool ReadInput(std::chrono::milliseconds timeout, std::size_t most) = 0;
  // Throws away every byte typed so far.
  virtual void DiscardInput() = 0;
  // Whether Ctrl-Break (SIGINT) came since the last call.
  virtual bool TakeBreak() = 0;
};

class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(std::unique_ptr<TerminalInput> input);

  // Reads the terminal one byte at a time and only until its bytes make a
  // whole key, so that what is typed after that key stays in the terminal
  // (for the shell, once the program has ended). A lone Esc is the Esc key
  // once the escape timeout has passed since it arrived with nothing after
  // it: an unfinished key found here is waited for until then, so that it
  // counts at this call like any other key. Ctrl-Break is the key {0, 0},
  // after the keys whose bytes had already arrived.
  bool KeyWaiting() override;
  // Precondition: KeyWaiting() was true (std::logic_error otherwise).
  PcKey TakeKey() override;
  // Blocks in the terminal's wait, never longer than the escape timeout
  // while an unfinished sequence is pending. A terminal that has hung up
  // gives no more keys: once its last bytes are taken, WaitForKey reports
  // Ctrl-Break, the one key that ends a wait without giving a value.
  PcKey WaitForKey() override;
  // Throws away the bytes typed, a decoded key not yet taken and a break.
  void EmptyTypeAhead() override;

 private:
  // Decodes the next whole key, if there is one, into next_.
  void DecodeNext();

  std::unique_ptr<TerminalInput> input_;
  std::optional<PcKey> next_;
  bool hung_up_ = false;
};

}  // namespace tarvol::platform
