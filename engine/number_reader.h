#pragma once
// ReadNumber: the one reader of numbers from text — the note text's items and
// the typed song number. Decimal items are converted by a fixed 18-digit,
// table-driven method (PowerOfTenTable in a 64-bit-significand format), so
// that long items give the same value on every machine.
//
// Errors are values: `error` is 0, or the run-time error number the caller
// raises (6 "Overflow", 13 "Type mismatch"). What may follow the item is the
// caller's business (the note text raises 2 "Syntax error" itself).
//
// Positions count characters from the start of `text`; a position beyond its
// end reads as the end. The reader looks at no more than 255 characters from
// the first one after the leading blanks (after the "&", "&H" or "&O"
// prefix); the type suffix and the trailing blanks must lie within them too.
//
// Choices of this reader where the number syntax leaves room or could be
// read two ways:
// - A base-16 or base-8 item needing more than 32 bits is error 6
//   "Overflow", whatever suffix follows; its digits are still read.
// - "&" followed by anything but H, O or a digit is a base-8 item without
//   digits: it reads as 0 and `next` is after the "&".
// - A decimal item may follow the blanks it ignores with its suffix
//   ("12 %" is 12 with the suffix "%"); a based item takes its suffix only
//   directly after its digits.
// - An exponent letter may come without significand digits: "E5" reads as 0
//   with `next` after the 5.
// - A zero result is +0, whatever the item's sign ("-0", "-1E-400").
// - Of the errors, a "%" or "&" suffix on an item with a point or an exponent
//   is reported as 13 before the value is converted (so "1E999%" is 13).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/single.h"

namespace tarvol {

template <typename Value>
struct NumberRead {
  int error = 0;         // 0, kOverflow or kTypeMismatch
  Value value{};         // meaningful only when error is 0
  std::size_t next = 0;  // position after the item and the blanks that follow it
};

// One item from `position` on, as binary64 (a based item as its 16- or 32-bit
// two's-complement value): leading blanks (space, tab, line feed) skipped,
// the item, its optional suffix, then the trailing blanks, after which `next`
// stands. `plain_whole` tells whether the item was a plain whole number
// (sign and digits only, or a based item), which a whole-number destination
// takes directly. Errors: 6 when the decimal value reaches DBL_MAX + half an
// ulp (or a based item needs more than 32 bits), 13 when the suffix is not
// satisfied.
struct NumberItem {
  double value = 0.0;
  bool plain_whole = false;
};
NumberRead<NumberItem> ReadNumber(std::string_view text, std::size_t position);

// ReadNumber into a Single destination: binary64 rounded to binary32, nearest,
// ties to even; beyond the binary32 range (from FLT_MAX + half an ulp on)
// "Overflow"; a value too small becomes a subnormal or a zero of its sign.
NumberRead<Single> ReadSingle(std::string_view text, std::size_t position);

// ReadNumber into a 16-bit whole-number destination (the song number): a
// plain whole number in range taken as it is, any other value rounded to
// nearest, ties to even (3.5 -> 4, 2.5 -> 2); outside -32768..32767
// "Overflow".
NumberRead<Whole> ReadWhole(std::string_view text, std::size_t position);

}  // namespace tarvol
