/*
 * Checks the terminal key decoder by feeding it literal byte strings and comparing the outcome,
 * the number of bytes taken and the key. Two tables carry most of the cases: one of whole keys,
 * whose result must not depend on the timeout or on what follows, and one of unfinished or
 * malformed input, where each row states whether the timeout has passed. Two further tests cover a
 * sequence that outgrows the length limit and a read holding several keys, taken off the front one
 * at a time by the count the decoder returns.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvol::platform {
namespace {

using Outcome = KeyDecoding::Outcome;

// Copies by the view's length, so a NUL byte inside the text survives. DecodeKey takes a span,
// which owns nothing, so callers keep the returned vector in a named local for as long as they use
// the span.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Makes the bytes readable in a failure message, where a raw Esc would upset the terminal showing
// it: Esc [ A becomes "1B 5B 41 ".
std::string Hex(std::string_view text) {
  std::string hex;
  // The loop variable must be unsigned: where char is signed, C3h would be negative, and shifting
  // it right by 4 would index before the start of the digit table.
  for (unsigned char c : text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
    hex += ' ';
  }
  return hex;
}

// An extended key: character code 0, with the scan code telling the keys apart.
constexpr PcKey Ext(std::uint8_t scan) { return {0, scan}; }
// A character key, scan code left at 0. The code is the code page 437 one, not Unicode: a typed
// e-acute, C3h A9h in UTF-8, is expected as 82h.
constexpr PcKey Chr(std::uint8_t code) { return {code, 0}; }

// One whole key. Bytes that are also the start of a longer key do not belong here: a lone Esc
// would be incomplete without a tail, and with the tail "x" it would become Alt-x.
struct TerminalCase {
  const char* terminal;
  const char* key;
  // A row with a NUL needs an explicit length, as Ctrl-2 has, since a view made from a plain
  // literal stops at the first NUL. A hex digit after an escape needs a split literal: "\x1b" "a"
  // is two bytes, while \x1ba would be read as one oversized escape.
  std::string_view bytes;
  std::optional<PcKey> expected;  // nullopt: no key of the PC's, dropped
};

// What each terminal sends (as measured), and the PC key it must become.
// clang-format off
const TerminalCase kTerminalCases[] = {
    {"xterm", "F1", "\x1bOP", Ext(0x3B)},
    {"xterm", "F2", "\x1bOQ", Ext(0x3C)},
    {"xterm", "F3", "\x1bOR", Ext(0x3D)},
    {"xterm", "F4", "\x1bOS", Ext(0x3E)},
    {"xterm", "F5", "\x1b[15~", Ext(0x3F)},
    {"xterm", "F6", "\x1b[17~", Ext(0x40)},
    {"xterm", "F10", "\x1b[21~", Ext(0x44)},
    {"xterm", "F11", "\x1b[23~", Ext(0x85)},
    {"xterm", "F12", "\x1b[24~", Ext(0x86)},
    {"xterm", "Shift-F1", "\x1b[1;2P", Ext(0x54)},
    {"xterm", "Shift-F5", "\x1b[15;2~", Ext(0x58)},
    {"xterm", "Shift-F10", "\x1b[21;2~", Ext(0x5D)},
    {"xterm", "Shift-F11", "\x1b[23;2~", Ext(0x87)},
    {"xterm", "Shift-F12", "\x1b[24;2~", Ext(0x88)},
    {"xterm", "Ctrl-F1", "\x1b[1;5P", Ext(0x5E)},
    {"xterm", "Ctrl-F5", "\x1b[15;5~", Ext(0x62)},
    {"xterm", "Ctrl-F11", "\x1b[23;5~", Ext(0x89)},
    {"xterm", "Ctrl-F12", "\x1b[24;5~", Ext(0x8A)},
    {"xterm", "Alt-F1", "\x1b[1;3P", Ext(0x68)},
    {"xterm", "Alt-F10", "\x1b[21;3~", Ext(0x71)},
    {"xterm", "Alt-F11", "\x1b[23;3~", Ext(0x8B)},
    {"xterm", "Alt-F12", "\x1b[24;3~", Ext(0x8C)},
    {"xterm", "Ctrl-Alt-F1: Alt wins", "\x1b[1;7P", Ext(0x68)},
    {"xterm", "Ctrl-Shift-F5: Ctrl wins", "\x1b[15;6~", Ext(0x62)},
    {"xterm", "Meta-F1 as Alt", "\x1b[1;9P", Ext(0x68)},
    {"xterm", "Up", "\x1b[A", Ext(0x48)},
    {"xterm", "Down", "\x1b[B", Ext(0x50)},
    {"xterm", "Right", "\x1b[C", Ext(0x4D)},
    {"xterm", "Left", "\x1b[D", Ext(0x4B)},
    {"xterm", "Up in cursor-key mode", "\x1bOA", Ext(0x48)},
    {"xterm", "Home in cursor-key mode", "\x1bOH", Ext(0x47)},
    {"xterm", "Shift-Up is Up", "\x1b[1;2A", Ext(0x48)},
    {"xterm", "Home", "\x1b[H", Ext(0x47)},
    {"xterm", "End", "\x1b[F", Ext(0x4F)},
    {"xterm", "PgUp", "\x1b[5~", Ext(0x49)},
    {"xterm", "PgDn", "\x1b[6~", Ext(0x51)},
    {"xterm", "Ins", "\x1b[2~", Ext(0x52)},
    {"xterm", "Del", "\x1b[3~", Ext(0x53)},
    {"xterm", "Ctrl-Left", "\x1b[1;5D", Ext(0x73)},
    {"xterm", "Ctrl-Right", "\x1b[1;5C", Ext(0x74)},
    {"xterm", "Ctrl-Home", "\x1b[1;5H", Ext(0x77)},
    {"xterm", "Ctrl-End", "\x1b[1;5F", Ext(0x75)},
    {"xterm", "Ctrl-PgUp", "\x1b[5;5~", Ext(0x84)},
    {"xterm", "Ctrl-PgDn", "\x1b[6;5~", Ext(0x76)},
    {"xterm", "Ctrl-Up", "\x1b[1;5A", Ext(0x8D)},
    {"xterm", "Alt-Up", "\x1b[1;3A", Ext(0x98)},
    {"xterm", "Ctrl-Del", "\x1b[3;5~", Ext(0x93)},
    {"xterm", "Shift-Tab", "\x1b[Z", Ext(0x0F)},
    {"xterm", "Ctrl-2", std::string_view("\0", 1), Ext(0x03)},
    {"xterm", "Backspace", "\x7f", Chr(8)},
    {"xterm", "Ctrl-Backspace", "\x08", Chr(8)},
    {"xterm", "8-bit Alt-a, the same as a typed a-acute", "\xc3\xa1", Chr(0xA0)},
    {"xterm", "8-bit Alt-Esc: U+009B, which code page 437 lacks", "\xc2\x9b", Chr('?')},
    {"VTE", "Alt-a", "\x1b" "a", Ext(0x1E)},
    {"VTE", "Alt-Shift-q", "\x1bQ", Ext(0x10)},
    {"VTE", "Alt-m", "\x1bm", Ext(0x32)},
    {"VTE", "Alt-z", "\x1bz", Ext(0x2C)},
    {"VTE", "Alt-1", "\x1b" "1", Ext(0x78)},
    {"VTE", "Alt-9", "\x1b" "9", Ext(0x80)},
    {"VTE", "Alt-0", "\x1b" "0", Ext(0x81)},
    {"VTE", "Alt-minus", "\x1b-", Ext(0x82)},
    {"VTE", "Alt-equals", "\x1b=", Ext(0x83)},
    {"VTE", "Alt-semicolon", "\x1b;", std::nullopt},
    {"VTE", "Alt-Enter", "\x1b\r", std::nullopt},
    {"VTE", "Alt-e-acute", "\x1b\xc3\xa9", std::nullopt},
    {"urxvt", "F1", "\x1b[11~", Ext(0x3B)},
    {"urxvt", "F4", "\x1b[14~", Ext(0x3E)},
    {"urxvt", "Shift-F3", "\x1b[25~", Ext(0x56)},
    {"urxvt", "Shift-F5", "\x1b[28~", Ext(0x58)},
    {"urxvt", "Shift-F10", "\x1b[34~", Ext(0x5D)},
    {"urxvt", "Shift-F11", "\x1b[23$", Ext(0x87)},
    {"urxvt", "Shift-F12", "\x1b[24$", Ext(0x88)},
    {"urxvt", "Ctrl-F1", "\x1b[11^", Ext(0x5E)},
    {"urxvt", "Ctrl-F5", "\x1b[15^", Ext(0x62)},
    {"urxvt", "Ctrl-Shift-F3: Ctrl wins", "\x1b[25^", Ext(0x60)},
    {"urxvt", "Ctrl-Shift-F11: Ctrl wins", "\x1b[23@", Ext(0x89)},
    {"urxvt", "Alt-F1", "\x1b\x1b[11~", Ext(0x68)},
    {"urxvt", "Alt-Left", "\x1b\x1b[D", Ext(0x9B)},
    {"urxvt", "Home", "\x1b[7~", Ext(0x47)},
    {"urxvt", "End", "\x1b[8~", Ext(0x4F)},
    {"urxvt", "Shift-Up is Up", "\x1b[a", Ext(0x48)},
    {"urxvt", "Shift-Home is Home", "\x1b[7$", Ext(0x47)},
    {"urxvt", "Ctrl-Left", "\x1bOd", Ext(0x73)},
    {"urxvt", "Ctrl-Right", "\x1bOc", Ext(0x74)},
    {"urxvt", "Ctrl-Home", "\x1b[7^", Ext(0x77)},
    {"urxvt", "Ctrl-End", "\x1b[8^", Ext(0x75)},
    {"urxvt", "Ctrl-PgUp", "\x1b[5^", Ext(0x84)},
    {"urxvt", "Ctrl-PgDn", "\x1b[6^", Ext(0x76)},
    {"tmux", "Home", "\x1b[1~", Ext(0x47)},
    {"tmux", "End", "\x1b[4~", Ext(0x4F)},
    {"tmux", "Shift-F3, the same bytes as a cursor report", "\x1b[1;2R", Ext(0x56)},
    {"tmux", "Escape and a in one read: Alt-a", "\x1b" "a", Ext(0x1E)},
    {"Linux console", "F1", "\x1b[[A", Ext(0x3B)},
    {"Linux console", "F5", "\x1b[[E", Ext(0x3F)},
    {"Linux console", "F6", "\x1b[17~", Ext(0x40)},
    {"Linux console", "Shift-Tab", "\x1b\t", Ext(0x0F)},
    {"any", "keypad Enter in keypad mode", "\x1bOM", Chr(13)},
    {"any", "keypad 0 in keypad mode", "\x1bOp", Chr('0')},
    {"any", "unknown key number", "\x1b[99~", std::nullopt},
    {"any", "focus report", "\x1b[I", std::nullopt},
    {"any", "private sequence", "\x1b[?1;2c", std::nullopt},
    {"any", "paste start", "\x1b[200~", std::nullopt},
    {"any", "letter", "a", Chr('a')},
    {"any", "Enter", "\r", Chr(13)},
    {"any", "Ctrl-C", "\x03", Chr(3)},
    {"any", "Ctrl-J", "\n", Chr(10)},
    {"any", "Tab", "\t", Chr(9)},
    {"any", "Ctrl-backslash", "\x1c", Chr(0x1C)},
    {"any", "e-acute", "\xc3\xa9", Chr(0x82)},
    {"any", "superscript two", "\xc2\xb2", Chr(0xFD)},
    {"any", "smiling face, code 1", "\xe2\x98\xba", Chr(0x01)},
    // Characters code page 437 lacks: a key all the same, "?".
    {"any", "euro sign: no code", "\xe2\x82\xac", Chr('?')},
    {"any", "Cyrillic zhe: no code", "\xd0\xb6", Chr('?')},
    {"any", "CJK character: no code", "\xe8\xaa\x9e", Chr('?')},
    {"any", "emoji: no code", "\xf0\x9f\x98\x80", Chr('?')},
};
// clang-format on

// Each sequence is one whole key: the same whether or not the timeout has
// passed, and with more keys behind it in the same read.
TEST(DecodeKey, DecodesWhatEachTerminalSends) {
  for (const TerminalCase& c : kTerminalCases) {
    SCOPED_TRACE(std::string(c.terminal) + " " + c.key + ": " + Hex(c.bytes));
    // The empty tail shows that a finished key is not held back for more input; the other two show
    // that neither a letter nor another sequence is swallowed. With both timeout values this makes
    // six calls for each row.
    for (const std::string_view tail : {"", "x", "\x1b[A"}) {
      for (const bool timed_out : {false, true}) {
        const std::vector<std::uint8_t> bytes = Bytes(std::string(c.bytes) + std::string(tail));
        const KeyDecoding decoding = DecodeKey(bytes, timed_out);
        // Checked for dropped sequences too: Esc [ 9 9 ~ must go as all 5 bytes, or its remains
        // would be decoded as typed characters.
        EXPECT_EQ(decoding.consumed, c.bytes.size()) << "tail " << Hex(tail);
        if (c.expected) {
          // Stops the whole test at the first row that yields no key, as the key compared next
          // means nothing without one.
          ASSERT_EQ(decoding.outcome, Outcome::kKey) << "tail " << Hex(tail);
          EXPECT_EQ(decoding.key, *c.expected);
        } else {
          EXPECT_EQ(decoding.outcome, Outcome::kDropped) << "tail " << Hex(tail);
        }
      }
    }
  }
}

// One input whose result may hang on the timeout, so each row fixes `timed_out` itself.
struct PartialCase {
  const char* what;
  std::string_view bytes;
  bool timed_out;
  Outcome outcome;
  // Often less than the length of the input. Esc [ 1 ; 5 after the timeout gives 2: Esc [ is
  // dropped as Alt-[, and "1;5" stays behind to be decoded as typed characters.
  std::size_t consumed;
  // Compared only when the outcome is kKey; the other rows leave it empty.
  PcKey key;
};

// clang-format off
const PartialCase kPartialCases[] = {
    {"lone Esc, waiting", "\x1b", false, Outcome::kIncomplete, 0, {}},
    {"lone Esc after the timeout", "\x1b", true, Outcome::kKey, 1, Chr(27)},
    {"CSI begun", "\x1b[", false, Outcome::kIncomplete, 0, {}},
    {"CSI begun, timed out: Alt-[", "\x1b[", true, Outcome::kDropped, 2, {}},
    {"SS3 begun, timed out: Alt-O", "\x1bO", true, Outcome::kKey, 2, Ext(0x18)},
    {"CSI with parameters, waiting", "\x1b[1;5", false, Outcome::kIncomplete, 0, {}},
    {"CSI with parameters, timed out", "\x1b[1;5", true, Outcome::kDropped, 2, {}},
    {"Linux console F-key begun", "\x1b[[", false, Outcome::kIncomplete, 0, {}},
    {"CSI cut short by a new key", "\x1b[1\x1b[A", false, Outcome::kDropped, 2, {}},
    {"SS3 cut short by a control byte", "\x1bO\r", false, Outcome::kKey, 2, Ext(0x18)},
    {"Esc Esc, waiting", "\x1b\x1b", false, Outcome::kIncomplete, 0, {}},
    {"Esc Esc, timed out: Esc, then the second", "\x1b\x1b", true, Outcome::kKey, 1, Chr(27)},
    {"Alt with an unfinished sequence, waiting", "\x1b\x1b[1", false, Outcome::kIncomplete, 0, {}},
    {"Alt with an unfinished sequence, timed out", "\x1b\x1b[1", true, Outcome::kDropped, 2, {}},
    {"Esc Esc before a letter: Esc, then Alt-a", "\x1b\x1b" "a", false, Outcome::kKey, 1, Chr(27)},
    {"UTF-8 lead byte, waiting", "\xc3", false, Outcome::kIncomplete, 0, {}},
    // Bytes that are no UTF-8 were typed too: each is a key, "?".
    {"UTF-8 lead byte, timed out", "\xc3", true, Outcome::kKey, 1, Chr('?')},
    {"two bytes of three, timed out", "\xe2\x98", true, Outcome::kKey, 2, Chr('?')},
    {"stray continuation byte", "\xa9" "a", false, Outcome::kKey, 1, Chr('?')},
    {"lone FFh", "\xff" "a", false, Outcome::kKey, 1, Chr('?')},
    {"lead byte before ASCII", "\xc3(", false, Outcome::kKey, 1, Chr('?')},
    {"overlong form", "\xc0\xaf", false, Outcome::kKey, 1, Chr('?')},
    {"surrogate", "\xed\xa0\x80", false, Outcome::kKey, 1, Chr('?')},
    {"nothing pending", "", false, Outcome::kIncomplete, 0, {}},
};
// clang-format on

TEST(DecodeKey, DecidesUnfinishedKeysOnlyAfterTheTimeout) {
  for (const PartialCase& c : kPartialCases) {
    SCOPED_TRACE(std::string(c.what) + ": " + Hex(c.bytes));
    const std::vector<std::uint8_t> bytes = Bytes(c.bytes);
    const KeyDecoding decoding = DecodeKey(bytes, c.timed_out);
    // These checks do not end the test, so one run reports every row that fails.
    EXPECT_EQ(decoding.outcome, c.outcome);
    EXPECT_EQ(decoding.consumed, c.consumed);
    if (c.outcome == Outcome::kKey) {
      EXPECT_EQ(decoding.key, c.key);
    }
  }
}

TEST(DecodeKey, DropsASequenceThatNeverEnds) {
  // 2 + 40 = 42 bytes with no final byte, past the limit of 32. If the limit is ever raised above
  // 42, more digits are needed here to reach it.
  const std::vector<std::uint8_t> bytes = Bytes("\x1b[" + std::string(40, '1'));
  const KeyDecoding decoding = DecodeKey(bytes, false);
  EXPECT_EQ(decoding.outcome, Outcome::kDropped);
  // Without a timeout, length alone decides. Exactly 32 bytes go, not the 2 of a sequence cut
  // short, and the last 10 digits remain pending.
  EXPECT_EQ(decoding.consumed, kLongestKeySequence);
}

// tmux delivered "F1 F2 Up" in one read; the keys come out one by one.
TEST(DecodeKey, SplitsKeysThatArriveInOneRead) {
  // 19 bytes holding seven keys in five forms: SS3, CSI, the Linux console's F1, UTF-8 and plain
  // bytes.
  const std::vector<std::uint8_t> bytes = Bytes(
      "\x1bOP\x1b[12~\x1b[A"
      "4\x1b[[A\xc3\xa9\r");
  std::vector<PcKey> keys;
  // A view into `bytes` that shrinks from the front; nothing is copied or erased.
  std::span<const std::uint8_t> rest(bytes);
  while (!rest.empty()) {
    // No timeout is signalled, so each key has to be recognised from its own bytes even when it is
    // the last one in the read.
    const KeyDecoding decoding = DecodeKey(rest, false);
    // Also keeps the loop finite: an incomplete result consumes 0 bytes, so `rest` would never
    // shrink.
    ASSERT_EQ(decoding.outcome, Outcome::kKey);
    keys.push_back(decoding.key);
    // `consumed` must not exceed what is left, as subspan does not allow an offset past the end.
    rest = rest.subspan(decoding.consumed);
  }
  // Comparing whole vectors checks order and count as well as values; F1 appears twice, from Esc O
  // P and from Esc [ [ A. The parentheses keep the macro from splitting its argument at the commas
  // inside the braces.
  EXPECT_EQ(keys, (std::vector<PcKey>{Ext(0x3B), Ext(0x3C), Ext(0x48), Chr('4'), Ext(0x3B), Chr(0x82), Chr(13)}));
}

}  // namespace
}  // namespace tarvol::platform
