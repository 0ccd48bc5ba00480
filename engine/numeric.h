#pragma once
// The numeric rules: rounding to whole numbers and flooring, exactly as the
// song numbers' bit-for-bit promise needs them. Errors are values here; the
// service operations turn them into run-time errors.

#include <cmath>
#include <cstdint>
#include <optional>

#include "engine/single.h"

namespace tarvol {

// The whole number nearest to x, a value halfway between two going to the
// even one (2.5 -> 2, 3.5 -> 4, -2.5 -> -2); empty when the rounded value lies
// outside -32768..32767 (the caller raises "Overflow"). x is a Single or an
// exact intermediate (any binary64 value); NaN and infinities give empty.
std::optional<Whole> RoundHalfEvenToWhole(double x);

// The same rule into a 32-bit signed destination (the tone output's duration
// conversion); empty outside -2147483648..2147483647.
std::optional<std::int32_t> RoundHalfEvenToInt32(double x);

// The largest whole number not greater than x, exact for every finite x.
inline double FloorToWhole(double x) {
  // Truncation is the floor for 0 <= x < 2^52, the only range DrawIndex meets;
  // it keeps the draw free of a library call.
  if (x >= 0.0 && x < 0x1p52) return static_cast<double>(static_cast<std::int64_t>(x));
  return std::floor(x);
}

}  // namespace tarvol
