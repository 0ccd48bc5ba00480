#pragma once
// The service operations: the one seam between the program driver and melody
// engine on one side and everything that touches the outside world on the
// other. The engine is written against this interface only, so a test can run
// the whole walk against a recording fake.

#include <cstdint>
#include <string_view>

#include "engine/single.h"

namespace tarvol {

// What PollKey returns: the empty text (no key), one character code, or the
// code 0 followed by an extended key's scan code.
struct KeyText {
  std::uint8_t length = 0;  // 0, 1 or 2
  std::uint8_t codes[2] = {0, 0};

  bool empty() const { return length == 0; }
  static KeyText None() { return {}; }
  static KeyText Character(std::uint8_t code) { return {1, {code, 0}}; }
  static KeyText Extended(std::uint8_t scan) { return {2, {0, scan}}; }
  friend bool operator==(const KeyText&, const KeyText&) = default;
};

class ServiceOperations {
 public:
  virtual ~ServiceOperations() = default;

  // Advances the generator one step and returns floor(r * n) + 1 (1..n).
  virtual Single DrawIndex(Single n) = 0;

  // Asks for a song number until one is accepted, then seeds the generator
  // with it; returns the number accepted (-32768..32767).
  virtual Whole PromptSeed() = 0;

  // Nearest whole number, ties to even; outside -32768..32767 raises error 6.
  virtual Whole RoundToWhole(Single x) = 0;

  // Queues a tone of `frequency` Hz lasting `duration` clock ticks and returns
  // before it ends, first waiting until the tone ahead has at most one tone
  // period left. A frequency below 37 raises error 5.
  virtual void PlayTone(Whole frequency, Single duration) = 0;

  // Never waits: the empty text, or one key taken from the keyboard. With
  // redirected input, the next byte; at its end the program ends.
  virtual KeyText PollKey() = 0;

  // The text at the cursor, first ending the line if it does not fit on the
  // rest of it; PrintLine then ends the line.
  virtual void PrintLine(std::string_view text) = 0;
  virtual void PrintText(std::string_view text) = 0;

  // Never return: they carry the reason for the end to the one end sequence.
  [[noreturn]] virtual void EndProgram() = 0;
  [[noreturn]] virtual void RaiseError(int number) = 0;
};

}  // namespace tarvol
