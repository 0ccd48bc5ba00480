#pragma once
// The numeric rules: rounding to whole numbers and flooring, exactly as the
// song numbers' bit-for-bit promise needs them. Errors are values here; the
// service operations turn them into run-time errors.

#include <cmath>
#include <cstdint>
#include <optional>

#include "engine/single.h"

namespace tarvol {

namespace numeric_detail {
// Adding and subtracting 1.5 * 2^52 rounds any |x| < 2^51 to a whole number
// with the current rounding mode, which the programs never leave from
// nearest-even. Exact and branch-free; the range test comes first. (Inline:
// the walk meets it at every tone.)
inline constexpr double kRoundingShift = 6755399441055744.0;
inline double RoundHalfEvenSmall(double x) { return (x + kRoundingShift) - kRoundingShift; }
}  // namespace numeric_detail

// The whole number nearest to x, a value halfway between two going to the
// even one (2.5 -> 2, 3.5 -> 4, -2.5 -> -2); empty when the rounded value lies
// outside -32768..32767 (the caller raises "Overflow"). x is a Single or an
// exact intermediate (any binary64 value); NaN and infinities give empty.
inline std::optional<Whole> RoundHalfEvenToWhole(double x) {
  // -32768.5 rounds to the even -32768; 32767.5 rounds to 32768, outside.
  if (!(x >= -32768.5 && x < 32767.5)) return std::nullopt;
  return static_cast<Whole>(numeric_detail::RoundHalfEvenSmall(x));
}

// A Pitch as a tone's frequency: RoundHalfEvenToWhole, or "Overflow" raised
// through `raise(kOverflow)`, which does not return, when it lies outside
// the whole numbers. Every RoundToWhole of the service operations is this.
template <typename Raise>
Whole RoundToWholeOrRaise(double x, Raise&& raise) {
  const std::optional<Whole> whole = RoundHalfEvenToWhole(x);
  if (!whole) {
    raise(kOverflow);
    __builtin_unreachable();
  }
  return *whole;
}

// The same rule into a 32-bit signed destination (the tone output's duration
// conversion); empty outside -2147483648..2147483647.
inline std::optional<std::int32_t> RoundHalfEvenToInt32(double x) {
  if (!(x >= -2147483648.5 && x < 2147483647.5)) return std::nullopt;
  return static_cast<std::int32_t>(numeric_detail::RoundHalfEvenSmall(x));
}

// The largest whole number not greater than x, exact for every finite x.
inline double FloorToWhole(double x) {
  // Truncation is the floor for 0 <= x < 2^52, the only range DrawIndex meets;
  // it keeps the draw free of a library call.
  if (x >= 0.0 && x < 0x1p52) return static_cast<double>(static_cast<std::int64_t>(x));
  return std::floor(x);
}

}  // namespace tarvol
