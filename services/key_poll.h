#pragma once
// The key poll: tells the walk whether a key was pressed, never waiting. The
// line editor takes its keys through the same translation and PendingKey.

#include <cstdint>
#include <optional>

#include "platform/keyboard.h"
#include "platform/standard_streams.h"
#include "services/service_operations.h"

namespace tarvol {

class Console;

// A key after the translation: a character code, an extended key's scan
// code, or Ctrl-Break.
struct TranslatedKey {
  enum class Kind { kCharacter, kExtended, kBreak };
  Kind kind = Kind::kCharacter;
  std::uint8_t code = 0;  // the character code or the scan code
  friend bool operator==(const TranslatedKey&, const TranslatedKey&) = default;
};

class KeyPoll {
 public:
  KeyPoll(platform::Keyboard& keyboard, platform::StandardStreams& streams, Console& console);

  // The empty text, or one key as a text of one or two codes. With the input
  // redirected, the next byte; at the end of input the program ends.
  KeyText PollKey();

  // --- for the line editor ---

  // Whether a key is waiting; a waiting key is taken into PendingKey (keys
  // whose translation is dropped are thrown away). Never waits.
  bool KeyWaiting();
  // PendingKey, or else the next key that survives the translation; waits
  // for it without spinning, after sending the console's output.
  TranslatedKey WaitForKey();
  // The next byte of the redirected standard input, or nothing at its end.
  // A failing read raises its run-time error.
  std::optional<std::uint8_t> ReadStreamByte();

 private:
  platform::Keyboard& keyboard_;
  platform::StandardStreams& streams_;
  Console& console_;
  std::optional<TranslatedKey> pending_key_;  // PendingKey
};

}  // namespace tarvol
