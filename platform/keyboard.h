#pragma once
// Keyboard: the port through which the key poll and the line editor take
// keys, as the PC's keyboard service gives them — a character code and a scan
// code. Abstract so that tests can script keys at chosen moments.

#include <cstdint>

namespace tarvol::platform {

// One key as the keyboard service reports it. An extended key has character
// code 0 and its PC scan code; Ctrl-Break is {0, 0}.
struct PcKey {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

inline constexpr PcKey kCtrlBreakKey{0, 0};

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Whether a key is waiting; never waits for one. Bytes that may still become
  // part of a longer key (a lone Esc) count only once they are known whole.
  virtual bool KeyWaiting() = 0;

  // Removes and returns the next key. Precondition: KeyWaiting() was true.
  virtual PcKey TakeKey() = 0;

  // Blocks, without spinning, until a key is waiting, then removes and
  // returns it.
  virtual PcKey WaitForKey() = 0;

  // Throws away every key typed so far.
  virtual void EmptyTypeAhead() = 0;
};

}  // namespace tarvol::platform
