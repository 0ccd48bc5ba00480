#include "services/key_poll.h"

#include <utility>

#include "services/console.h"
#include "services/program_end.h"
#include "services/stream_errors.h"

namespace tarvol {

namespace {

// The terminal's keyboard reports F11 and F12, so it counts as an enhanced
// keyboard: the character codes E0h and F0h mark a key of its separate cursor
// block and are no characters of their own.
constexpr bool kEnhancedKeyboard = true;

// The extended keys that count as keys: Ctrl-2, Shift-Tab, the Alt-letters,
// F1-F10, the cursor block, Shift-, Ctrl- and Alt-F1 to F10, Ctrl-PrtSc, the
// Ctrl-cursor keys, Alt-1 to Alt-=, Ctrl-PgUp, F11, F12 and their forms.
bool CountsAsKey(std::uint8_t scan) {
  return scan == 0x03 || (scan >= 0x0F && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) ||
         (scan >= 0x2C && scan <= 0x32) || (scan >= 0x3B && scan <= 0x44) || (scan >= 0x47 && scan <= 0x49) ||
         scan == 0x4B || scan == 0x4D || (scan >= 0x4F && scan <= 0x8C);
}

// The translation of a key taken from the keyboard; nothing when dropped.
std::optional<TranslatedKey> Translate(platform::PcKey key) {
  if (key == platform::kCtrlBreakKey) return TranslatedKey{TranslatedKey::Kind::kBreak, 0};
  if (key.character == 0 || (kEnhancedKeyboard && (key.character == 0xE0 || key.character == 0xF0))) {
    if (!CountsAsKey(key.scan)) return std::nullopt;
    return TranslatedKey{TranslatedKey::Kind::kExtended, key.scan};
  }
  if (key.character == 0xFD) return std::nullopt;
  return TranslatedKey{TranslatedKey::Kind::kCharacter, key.character};
}

}  // namespace

KeyPoll::KeyPoll(platform::Keyboard& keyboard, platform::StandardStreams& streams, Console& console)
    : keyboard_(keyboard), streams_(streams), console_(console) {}

KeyText KeyPoll::PollKey() {
  console_.Flush();
  if (console_.State().InputRedirected) {
    // Input that has nothing yet (a pipe whose writer is still busy) is no
    // key yet: the walk goes on and asks again at its next tone.
    if (!streams_.InputReady()) return KeyText::None();
    const std::optional<std::uint8_t> byte = ReadStreamByte();
    if (!byte) tarvol::EndProgram();
    return KeyText::Character(*byte);
  }
  for (;;) {
    if (!pending_key_) {
      if (!keyboard_.KeyWaiting()) return KeyText::None();
      pending_key_ = Translate(keyboard_.TakeKey());
      if (!pending_key_) return KeyText::None();
    }
    const TranslatedKey key = *std::exchange(pending_key_, std::nullopt);
    switch (key.kind) {
      case TranslatedKey::Kind::kCharacter: return KeyText::Character(key.code);
      case TranslatedKey::Kind::kExtended: return KeyText::Extended(key.code);
      case TranslatedKey::Kind::kBreak: break;  // not a key to the walk: try the next one
    }
  }
}

bool KeyPoll::KeyWaiting() {
  while (!pending_key_ && keyboard_.KeyWaiting()) pending_key_ = Translate(keyboard_.TakeKey());
  return pending_key_.has_value();
}

TranslatedKey KeyPoll::WaitForKey() {
  if (!KeyWaiting()) {
    console_.Flush();
    do {
      pending_key_ = Translate(keyboard_.WaitForKey());
    } while (!pending_key_);
  }
  return *std::exchange(pending_key_, std::nullopt);
}

std::optional<std::uint8_t> KeyPoll::ReadStreamByte() {
  console_.Flush();
  const platform::StreamOutcome outcome = streams_.ReadByte();
  switch (outcome.kind) {
    case platform::StreamOutcome::Kind::kDone: return outcome.byte;
    case platform::StreamOutcome::Kind::kFailed: tarvol::RaiseError(RunTimeErrorForStreamFailure(outcome.os_error));
    case platform::StreamOutcome::Kind::kEnd:
    case platform::StreamOutcome::Kind::kLost: break;
  }
  return std::nullopt;
}

}  // namespace tarvol
