#pragma once
// DecodeKey: the bytes a terminal sends for one key press, turned into the
// key the PC's keyboard service would report — a character code, or code 0
// with the PC scan code of an extended key.
//
// Accepted forms, as xterm, VTE, tmux, rxvt and the Linux console send them:
//   ESC [ params final      CSI: arrows, Home/End, F1-F4, Shift-Tab, with an
//                           xterm modifier "1;m"; ESC [ n ~ for the keypad
//                           block and F1-F12, ESC [ n ; m ~ with a modifier
//   ESC [ n ^  @  $         rxvt: the same keys with Ctrl, Ctrl-Shift, Shift
//   ESC O final             SS3: F1-F4, arrows (cursor-key mode), rxvt's
//                           Ctrl-arrows (ESC O a..d), the application keypad
//   ESC [ [ A..E            the Linux console's F1-F5
//   ESC key                 Alt with a character (VTE, tmux, rxvt) or with
//                           a whole escape sequence (rxvt's Alt-F1)
//   ESC TAB                 the Linux console's Shift-Tab
//   UTF-8                   a typed character, by its code page 437 code
// An xterm modifier m is 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8, taken as
// Alt). The PC has one code per key and one modifier: Alt wins over Ctrl,
// Ctrl over Shift; Shift with a cursor key is the plain key.
//
// xterm's default Alt sets the eighth bit, which in UTF-8 makes Alt-a the
// same bytes as a typed "á"; such bytes decode as that character. The
// terminal gives the ESC form once its "meta sends escape" mode is on.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/keyboard.h"

namespace tarvol::platform {

struct KeyDecoding {
  enum class Outcome {
    kIncomplete,  // the bytes may still become a longer key: wait for more
    kKey,         // `key` is a key, made of the first `consumed` bytes
    kDropped,     // the first `consumed` bytes are no key the PC knows
  };
  Outcome outcome = Outcome::kIncomplete;
  std::size_t consumed = 0;  // 0 with kIncomplete, at least 1 otherwise
  PcKey key;
};

// How long an unanswered Esc waits for the rest of a sequence before it is
// taken as the Esc key itself: longer than a terminal's split between two
// reads of one key, shorter than two keys typed by hand.
inline constexpr int kEscapeTimeoutMilliseconds = 100;

// An escape sequence is never longer than this; one that has not ended by
// then is dropped.
inline constexpr std::size_t kLongestKeySequence = 32;

// Decodes the first key of `pending`, the bytes typed and not yet taken.
// `timed_out`: the newest of them arrived at least the escape timeout ago, so
// nothing more will join them; an unfinished key is then decided at once:
//   - a lone Esc is the Esc key (character 27);
//   - an escape sequence cut short, by the timeout or by a byte that cannot
//     continue it, is Alt with its second byte; the bytes after that are
//     decoded afresh;
//   - an unfinished UTF-8 character is the key of a character code page 437
//     lacks (below);
//   - Esc Esc not followed by a sequence is the Esc key; the second Esc is
//     decoded afresh.
// Never returns kIncomplete when `timed_out` is true or `pending` holds at
// least kLongestKeySequence bytes. Plain bytes: NUL is Ctrl-2 (0, 03h), 7Fh
// and 08h are Backspace (character 8), every other byte below 80h is its own
// character code. A UTF-8 character without a code page 437 code (ж, 語, an
// emoji), and a byte that is no UTF-8 (a lone FFh, a malformed sequence), is
// a key all the same: the character "?", so that every key a person presses
// counts and none takes the key after it with it.
KeyDecoding DecodeKey(std::span<const std::uint8_t> pending, bool timed_out);

}  // namespace tarvol::platform
