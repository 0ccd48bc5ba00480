// The key decoder's tables and the one function that walks them. It stays
// one file a little past the usual size: every escape-sequence form the
// header lists is a table here, and the tables read best beside the code
// that chooses between them.

#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/terminal/cp437.h"

namespace tarvol::platform {

namespace {

using Outcome = KeyDecoding::Outcome;

constexpr std::uint8_t kEscape = 0x1B;
// What a typed character that code page 437 lacks stands for: a key all the
// same, one the PC's key poll takes as a character, as it takes any key
// with a character. Bytes that are no character at all (a lone \xff, a cut
// short or malformed UTF-8 sequence) were typed too, and are the same key.
constexpr std::uint8_t kNoCp437Character = '?';

// Modifier bits, as in the xterm modifier parameter minus 1.
constexpr unsigned kShift = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kCtrl = 4;
constexpr unsigned kMeta = 8;  // the terminal's Meta: the PC's Alt

// The keys that terminals send as escape sequences, by what they are.
// clang-format off
enum class NamedKey : std::uint8_t {
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kUp, kDown, kLeft, kRight, kHome, kEnd, kPageUp, kPageDown, kInsert, kDelete,
  kShiftTab,
};
// clang-format on

// The PC scan code of each named key alone and with Shift, Ctrl or Alt; 0
// where the PC has no such key.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<ScanCodes, 23> kScanCodes = {{
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x40, 0x59, 0x63, 0x6D},  // F6
    {0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x43, 0x5C, 0x66, 0x70},  // F9
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
    // Shift with a cursor key is the key itself.
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x0F, 0x0F, 0x94, 0xA5},  // Shift-Tab (with Ctrl: Ctrl-Tab, with Alt: Alt-Tab)
}};

// A key named by the final byte of a sequence, with the modifiers the
// sequence implies by itself.
struct FinalKey {
  std::uint8_t final;
  NamedKey key;
  unsigned implied;
};

// ESC [ final, ESC [ 1 ; m final.
// clang-format off
constexpr FinalKey kCsiFinalKeys[] = {
    {'A', NamedKey::kUp, 0},    {'B', NamedKey::kDown, 0},   {'C', NamedKey::kRight, 0},
    {'D', NamedKey::kLeft, 0},  {'H', NamedKey::kHome, 0},   {'F', NamedKey::kEnd, 0},
    {'P', NamedKey::kF1, 0},    {'Q', NamedKey::kF2, 0},     {'R', NamedKey::kF3, 0},
    {'S', NamedKey::kF4, 0},    {'Z', NamedKey::kShiftTab, 0},
    // rxvt's Shift-arrows
    {'a', NamedKey::kUp, kShift}, {'b', NamedKey::kDown, kShift},
    {'c', NamedKey::kRight, kShift}, {'d', NamedKey::kLeft, kShift},
};
// clang-format on

// ESC O final, ESC O m final.
// clang-format off
constexpr FinalKey kSs3FinalKeys[] = {
    {'A', NamedKey::kUp, 0},   {'B', NamedKey::kDown, 0}, {'C', NamedKey::kRight, 0},
    {'D', NamedKey::kLeft, 0}, {'H', NamedKey::kHome, 0}, {'F', NamedKey::kEnd, 0},
    {'P', NamedKey::kF1, 0},   {'Q', NamedKey::kF2, 0},   {'R', NamedKey::kF3, 0},
    {'S', NamedKey::kF4, 0},
    // rxvt's Ctrl-arrows
    {'a', NamedKey::kUp, kCtrl}, {'b', NamedKey::kDown, kCtrl},
    {'c', NamedKey::kRight, kCtrl}, {'d', NamedKey::kLeft, kCtrl},
};
// clang-format on

// ESC [ [ final: the Linux console's F1-F5.
// clang-format off
constexpr FinalKey kLinuxConsoleFinalKeys[] = {
    {'A', NamedKey::kF1, 0}, {'B', NamedKey::kF2, 0}, {'C', NamedKey::kF3, 0},
    {'D', NamedKey::kF4, 0}, {'E', NamedKey::kF5, 0},
};
// clang-format on

// ESC [ n ~ (and rxvt's ESC [ n ^, @, $). Home and End come as 1 and 4
// (tmux, the Linux console) or 7 and 8 (rxvt). 23 and 24 are F11 and F12;
// rxvt also sends them for Shift-F1 and Shift-F2, which cannot be told
// apart. rxvt and the Linux console send Shift-F3 to Shift-F10 as 25 to 34.
struct NumberKey {
  int number;
  NamedKey key;
  unsigned implied;
};
// clang-format off
constexpr NumberKey kNumberKeys[] = {
    {1, NamedKey::kHome, 0},      {2, NamedKey::kInsert, 0},    {3, NamedKey::kDelete, 0},
    {4, NamedKey::kEnd, 0},       {5, NamedKey::kPageUp, 0},    {6, NamedKey::kPageDown, 0},
    {7, NamedKey::kHome, 0},      {8, NamedKey::kEnd, 0},
    {11, NamedKey::kF1, 0},       {12, NamedKey::kF2, 0},       {13, NamedKey::kF3, 0},
    {14, NamedKey::kF4, 0},       {15, NamedKey::kF5, 0},       {17, NamedKey::kF6, 0},
    {18, NamedKey::kF7, 0},       {19, NamedKey::kF8, 0},       {20, NamedKey::kF9, 0},
    {21, NamedKey::kF10, 0},      {23, NamedKey::kF11, 0},      {24, NamedKey::kF12, 0},
    {25, NamedKey::kF3, kShift},  {26, NamedKey::kF4, kShift},  {28, NamedKey::kF5, kShift},
    {29, NamedKey::kF6, kShift},  {31, NamedKey::kF7, kShift},  {32, NamedKey::kF8, kShift},
    {33, NamedKey::kF9, kShift},  {34, NamedKey::kF10, kShift},
};
// clang-format on

// ESC O final in application keypad mode: the keypad's characters.
struct KeypadCharacter {
  std::uint8_t final;
  std::uint8_t character;
};
// clang-format off
constexpr KeypadCharacter kKeypadCharacters[] = {
    {'M', 13},  {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'},
    {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'},
    {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};
// clang-format on

// Alt with a letter: the scan code of the letter's key, a to z.
// clang-format off
constexpr std::array<std::uint8_t, 26> kAltLetterScans = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// clang-format on

constexpr KeyDecoding Incomplete() { return {}; }
constexpr KeyDecoding Dropped(std::size_t consumed) { return {Outcome::kDropped, consumed, {}}; }
constexpr KeyDecoding Character(std::uint8_t code, std::size_t consumed) {
  return {Outcome::kKey, consumed, {code, 0}};
}
constexpr KeyDecoding Extended(std::uint8_t scan, std::size_t consumed) {
  return scan == 0 ? Dropped(consumed) : KeyDecoding{Outcome::kKey, consumed, {0, scan}};
}

KeyDecoding Named(NamedKey key, unsigned modifiers, std::size_t consumed) {
  const ScanCodes& scans = kScanCodes[static_cast<std::size_t>(key)];
  if (modifiers & (kAlt | kMeta)) return Extended(scans.alt, consumed);
  if (modifiers & kCtrl) return Extended(scans.ctrl, consumed);
  if (modifiers & kShift) return Extended(scans.shift, consumed);
  return Extended(scans.plain, consumed);
}

// An xterm modifier parameter (1 + the modifier bits); absent or 1: none.
unsigned ModifiersFromParameter(int parameter) {
  return parameter > 1 ? static_cast<unsigned>(parameter - 1) & (kShift | kAlt | kCtrl | kMeta) : 0;
}

// ESC followed by a character: Alt with that character's key.
KeyDecoding AltCharacter(std::uint8_t character, std::size_t consumed) {
  if (character == '\t') return Extended(0x0F, consumed);  // the Linux console's Shift-Tab
  if (character >= 'a' && character <= 'z') return Extended(kAltLetterScans[character - 'a'], consumed);
  if (character >= 'A' && character <= 'Z') return Extended(kAltLetterScans[character - 'A'], consumed);
  if (character >= '1' && character <= '9') {
    return Extended(static_cast<std::uint8_t>(0x78 + (character - '1')), consumed);
  }
  if (character == '0') return Extended(0x81, consumed);
  if (character == '-') return Extended(0x82, consumed);
  if (character == '=') return Extended(0x83, consumed);
  return Dropped(consumed);
}

// One UTF-8 character from the start of `bytes`, as its code page 437 code.
KeyDecoding DecodeUtf8(std::span<const std::uint8_t> bytes, bool timed_out) {
  const std::uint8_t lead = bytes[0];
  std::size_t length;
  char32_t code_point;
  // The second byte's range excludes overlong forms, surrogates and code
  // points beyond U+10FFFF.
  std::uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return Character(kNoCp437Character, 1);  // a stray continuation byte, or no UTF-8 lead byte
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return timed_out ? Character(kNoCp437Character, i) : Incomplete();
    const std::uint8_t byte = bytes[i];
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) return Character(kNoCp437Character, i);  // the byte starts afresh
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  const std::optional<std::uint8_t> code = Cp437FromUnicode(code_point);
  return Character(code ? *code : kNoCp437Character, length);
}

// An escape sequence, ESC [ ... or ESC O ..., as far as its bytes go.
struct Sequence {
  enum class State {
    kIncomplete,  // the bytes end before it does
    kCutShort,    // a byte that cannot continue it came first
    kTooLong,     // no end within the longest sequence: drop `length` bytes
    kWhole,       // `length` bytes, ending in `final`
  };
  State state = State::kIncomplete;
  std::size_t length = 0;
  std::uint8_t introducer = 0;      // '[' or 'O'
  bool linux_console = false;       // ESC [ [ final
  bool unusual = false;             // a private marker or an intermediate byte: no key
  std::array<int, 2> parameters{};  // the first two; -1 where empty
  std::size_t parameter_count = 0;
  std::uint8_t final = 0;
};

// Scans the sequence that starts at bytes[0] = ESC, bytes[1] = '[' or 'O',
// looking at no more than `limit` bytes.
Sequence ScanSequence(std::span<const std::uint8_t> bytes, std::size_t limit) {
  Sequence sequence;
  sequence.introducer = bytes[1];
  std::size_t i = 2;
  auto end_of_bytes = [&] {
    sequence.state = i >= limit ? Sequence::State::kTooLong : Sequence::State::kIncomplete;
    sequence.length = i;
    return sequence;
  };
  auto ends_at = [&](std::size_t final_index) {
    sequence.state = Sequence::State::kWhole;
    sequence.final = bytes[final_index];
    sequence.length = final_index + 1;
    return sequence;
  };
  auto cut_short = [&] {
    sequence.state = Sequence::State::kCutShort;
    sequence.length = i;
    return sequence;
  };
  const std::size_t end = std::min(bytes.size(), limit);

  if (sequence.introducer == '[' && i < end && bytes[i] == '[') {
    sequence.linux_console = true;
    i = 3;
    if (i >= end) return end_of_bytes();
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return cut_short();
    return ends_at(i);
  }

  // Parameter bytes: digits separated by ";", perhaps a private marker.
  int current = -1;
  bool any_parameter_byte = false;
  auto store = [&] {
    if (sequence.parameter_count < sequence.parameters.size()) {
      sequence.parameters[sequence.parameter_count] = current;
    }
    ++sequence.parameter_count;
    current = -1;
  };
  for (; i < end; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte >= '0' && byte <= '9') {
      current = std::min((current < 0 ? 0 : current) * 10 + (byte - '0'), 9999);
    } else if (byte == ';' || byte == ':') {
      store();
    } else if (byte >= 0x3C && byte <= 0x3F) {
      sequence.unusual = true;
    } else {
      break;
    }
    any_parameter_byte = true;
  }
  if (i >= end) return end_of_bytes();
  if (any_parameter_byte) store();

  // Intermediate bytes; rxvt ends a Shift key with "$", which is one.
  for (; i < end; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == '$' && sequence.introducer == '[' && !sequence.unusual) return ends_at(i);
    if (byte < 0x20 || byte > 0x2F) break;
    sequence.unusual = true;
  }
  if (i >= end) return end_of_bytes();
  if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return ends_at(i);
  return cut_short();
}

template <typename Table>
const FinalKey* FindFinal(const Table& table, std::uint8_t final) {
  for (const FinalKey& entry : table) {
    if (entry.final == final) return &entry;
  }
  return nullptr;
}

// The key a whole sequence stands for, with `extra` modifiers (Alt, when an
// ESC came before the sequence).
KeyDecoding Interpret(const Sequence& sequence, unsigned extra, std::size_t consumed) {
  if (sequence.linux_console) {
    const FinalKey* entry = FindFinal(kLinuxConsoleFinalKeys, sequence.final);
    return entry ? Named(entry->key, extra, consumed) : Dropped(consumed);
  }
  if (sequence.unusual) return Dropped(consumed);
  const std::size_t count = sequence.parameter_count;
  const int first = count >= 1 ? sequence.parameters[0] : -1;
  const int second = count >= 2 ? sequence.parameters[1] : -1;

  if (sequence.introducer == 'O') {
    const unsigned modifiers = ModifiersFromParameter(count >= 2 ? second : first) | extra;
    if (const FinalKey* entry = FindFinal(kSs3FinalKeys, sequence.final)) {
      return Named(entry->key, entry->implied | modifiers, consumed);
    }
    for (const KeypadCharacter& entry : kKeypadCharacters) {
      if (entry.final != sequence.final) continue;
      return modifiers ? AltCharacter(entry.character, consumed) : Character(entry.character, consumed);
    }
    return Dropped(consumed);
  }

  unsigned suffix_modifiers;
  switch (sequence.final) {
    case '~': suffix_modifiers = ModifiersFromParameter(second); break;
    case '^': suffix_modifiers = kCtrl; break;
    case '@': suffix_modifiers = kCtrl | kShift; break;
    case '$': suffix_modifiers = kShift; break;
    default: {
      const FinalKey* entry = FindFinal(kCsiFinalKeys, sequence.final);
      if (!entry) return Dropped(consumed);
      const unsigned modifiers = ModifiersFromParameter(count >= 2 ? second : first);
      return Named(entry->key, entry->implied | modifiers | extra, consumed);
    }
  }
  for (const NumberKey& entry : kNumberKeys) {
    if (entry.number == first) return Named(entry.key, entry.implied | suffix_modifiers | extra, consumed);
  }
  return Dropped(consumed);
}

// bytes[0] is ESC.
KeyDecoding DecodeEscape(std::span<const std::uint8_t> bytes, bool timed_out) {
  if (bytes.size() == 1) return timed_out ? Character(kEscape, 1) : Incomplete();
  const std::uint8_t second = bytes[1];

  if (second == '[' || second == 'O') {
    const Sequence sequence = ScanSequence(bytes, kLongestKeySequence);
    switch (sequence.state) {
      case Sequence::State::kIncomplete:
        if (!timed_out) return Incomplete();
        [[fallthrough]];
      case Sequence::State::kCutShort: return AltCharacter(second, 2);
      case Sequence::State::kTooLong: return Dropped(sequence.length);
      case Sequence::State::kWhole: return Interpret(sequence, 0, sequence.length);
    }
  }

  if (second == kEscape) {
    // Alt with a whole escape sequence (rxvt); otherwise Esc pressed twice
    // (or Alt-Esc, which the PC's key poll has no use for): the first is the
    // Esc key, and the second is decoded afresh.
    if (bytes.size() == 2) return timed_out ? Character(kEscape, 1) : Incomplete();
    if (bytes[2] != '[' && bytes[2] != 'O') return Character(kEscape, 1);
    const Sequence sequence = ScanSequence(bytes.subspan(1), kLongestKeySequence - 1);
    switch (sequence.state) {
      case Sequence::State::kIncomplete:
        if (!timed_out) return Incomplete();
        [[fallthrough]];
      case Sequence::State::kCutShort: return Dropped(2);
      case Sequence::State::kTooLong: return Dropped(1 + sequence.length);
      case Sequence::State::kWhole: return Interpret(sequence, kAlt, 1 + sequence.length);
    }
  }

  if (second >= 0x80) {
    // Alt with a character beyond ASCII: no key of the PC's.
    const KeyDecoding character = DecodeUtf8(bytes.subspan(1), timed_out);
    if (character.outcome == Outcome::kIncomplete) return Incomplete();
    return Dropped(1 + character.consumed);
  }
  return AltCharacter(second, 2);
}

}  // namespace

KeyDecoding DecodeKey(std::span<const std::uint8_t> pending, bool timed_out) {
  if (pending.empty()) return Incomplete();
  const std::uint8_t byte = pending[0];
  if (byte == kEscape) return DecodeEscape(pending, timed_out);
  if (byte >= 0x80) return DecodeUtf8(pending, timed_out);
  if (byte == 0x00) return Extended(0x03, 1);                   // Ctrl-2, Ctrl-Space
  if (byte == 0x7F || byte == 0x08) return Character(0x08, 1);  // Backspace, Ctrl-Backspace
  return Character(byte, 1);
}

}  // namespace tarvol::platform
