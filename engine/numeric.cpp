#include "engine/numeric.h"

#include <cmath>

namespace tarvol {

namespace {

// Adding and subtracting 1.5 * 2^52 rounds any |x| < 2^51 to a whole number
// with the current rounding mode, which the programs never leave from
// nearest-even. Exact and branch-free; the range test comes first.
constexpr double kRoundingShift = 6755399441055744.0;

double RoundHalfEvenSmall(double x) { return (x + kRoundingShift) - kRoundingShift; }

}  // namespace

std::optional<Whole> RoundHalfEvenToWhole(double x) {
  // -32768.5 rounds to the even -32768; 32767.5 rounds to 32768, outside.
  if (!(x >= -32768.5 && x < 32767.5)) return std::nullopt;
  return static_cast<Whole>(RoundHalfEvenSmall(x));
}

std::optional<std::int32_t> RoundHalfEvenToInt32(double x) {
  if (!(x >= -2147483648.5 && x < 2147483647.5)) return std::nullopt;
  return static_cast<std::int32_t>(RoundHalfEvenSmall(x));
}

}  // namespace tarvol
