#pragma once
// The intermediate format of the numeric rules (sign, 15-bit
// exponent, 64-bit significand with explicit leading bit), for the positive
// finite values that the decimal conversion of ReadNumber needs, carried out
// in software on 64-bit integers. Private to the engine's number reader.

#include <array>
#include <cstdint>
#include <optional>

namespace tarvol {

// The positive value significand × 2^exponent. significand has its top bit
// set (2^63 <= significand < 2^64), so each value has one representation.
struct ExtendedReal {
  std::uint64_t significand = 0;
  int exponent = 0;

  friend bool operator==(const ExtendedReal&, const ExtendedReal&) = default;
};

// The whole number `whole` (1 <= whole < 2^64), exactly.
ExtendedReal ExtendedFromWhole(std::uint64_t whole);

// The exact product left × right rounded to a 64-bit significand, to nearest,
// ties to even. The exponent range of the engine's products (about 2^±1200)
// is far inside the intermediate format's, so there is no overflow or
// underflow to report.
ExtendedReal MultiplyRounded(ExtendedReal left, ExtendedReal right);

// `value` rounded to binary64, to nearest, ties to even, with subnormal
// results where the value is below the smallest normal (a value at most half
// the smallest subnormal gives +0). Empty when the rounded value is beyond
// the binary64 range, that is when value >= DBL_MAX + half an ulp of DBL_MAX.
std::optional<double> RoundToBinary64(ExtendedReal value);

// PowerOfTenTable: each entry the intermediate value nearest to
// its exact power of ten (the positive entries up to 10^24 are exact). The
// 19 positive powers come first, then the 19 negative ones; within each sign
// the order is 10^1..10^7, 10^8..10^56 in steps of 8, 10^64..10^320 in steps
// of 64.
inline constexpr int kPowerOfTenTableSize = 38;
extern const std::array<ExtendedReal, kPowerOfTenTableSize> PowerOfTenTable;

// The decimal exponent of PowerOfTenTable[index]: 1, 2, ..., 320, -1, ..., -320.
int PowerOfTenTableExponent(int index);

// The entry 10^(d × 8^g), or 10^-(d × 8^g) when `negative`: octal digit
// d = 1..7 at position g = 0 or 1, d = 1..5 at g = 2.
const ExtendedReal& PowerOfTenEntry(bool negative, int octal_position, int octal_digit);

}  // namespace tarvol
