#pragma once
// ReadNumber: the one reader of numbers from text — the note text's items and
// the typed song number. Decimal items are converted by a fixed 18-digit,
// table-driven method (PowerOfTenTable in a 64-bit-significand format), so
// that long items give the same value on every machine.
//
// Errors are values: `error` is 0, or the run-time error number the caller
// raises (6 "Overflow", 13 "Type mismatch"). What may follow the item is the
// caller's business (the note text raises 2 "Syntax error" itself).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/single.h"

namespace tarvol {

template <typename Value>
struct NumberRead {
  int error = 0;          // 0, kOverflow or kTypeMismatch
  Value value{};          // meaningful only when error is 0
  std::size_t next = 0;   // position after the item and the blanks that follow it
};

// One item from `position` on, as binary64 (a based item as its 16- or 32-bit
// two's-complement value). `plain_whole` tells whether the item was a plain
// whole number (digits only, or a based item), which a whole-number
// destination takes directly.
struct NumberItem {
  double value = 0.0;
  bool plain_whole = false;
};
NumberRead<NumberItem> ReadNumber(std::string_view text, std::size_t position);

// ReadNumber into a Single destination: binary64 rounded to binary32, nearest,
// ties to even; beyond the binary32 range "Overflow".
NumberRead<Single> ReadSingle(std::string_view text, std::size_t position);

// ReadNumber into a 16-bit whole-number destination: rounded to nearest, ties
// to even; outside -32768..32767 "Overflow".
NumberRead<Whole> ReadWhole(std::string_view text, std::size_t position);

}  // namespace tarvol
