#include "engine/extended_real.h"

#include <cstdint>

#include "engine/bit_cast.h"

namespace tarvol {

namespace {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kLowHalf = 0xFFFFFFFF;

// The full 128-bit product of two significands.
struct WideProduct {
  std::uint64_t upper = 0;
  std::uint64_t lower = 0;
};

// Schoolbook multiplication on 32-bit halves, where every partial product
// fits in 64 bits: plain integer code on every target, 32-bit x86 included
// (which has no unsigned __int128) and without long double, which is the x87
// format only on x86.
WideProduct MultiplyWide(std::uint64_t left, std::uint64_t right) {
  const std::uint64_t left_low = left & kLowHalf, left_high = left >> 32;
  const std::uint64_t right_low = right & kLowHalf, right_high = right >> 32;
  const std::uint64_t low_low = left_low * right_low;
  const std::uint64_t low_high = left_low * right_high;
  const std::uint64_t high_low = left_high * right_low;
  const std::uint64_t high_high = left_high * right_high;
  // Below 3 × 2^32, so the sum cannot overflow.
  const std::uint64_t middle = (low_low >> 32) + (low_high & kLowHalf) + (high_low & kLowHalf);
  return {high_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32), (middle << 32) | (low_low & kLowHalf)};
}

// Entries per sign: 7 single digits, 7 eights, 5 sixty-fours.
constexpr int kEntriesPerSign = 19;

// significand / 2^dropped_bits rounded to nearest, ties to even,
// for 1 <= dropped_bits <= 64.
std::uint64_t ShiftRightRounded(std::uint64_t significand, int dropped_bits) {
  if (dropped_bits == 64) {
    // Nothing is kept: 1 above half, 0 at or below it (half goes to the even 0).
    return (significand & kTopBit) != 0 && (significand & ~kTopBit) != 0 ? 1 : 0;
  }
  const std::uint64_t kept = significand >> dropped_bits;
  const std::uint64_t rest = significand & ((std::uint64_t{1} << dropped_bits) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped_bits - 1);
  const bool up = rest > half || (rest == half && (kept & 1) != 0);
  return kept + (up ? 1 : 0);
}

}  // namespace

// Each entry {significand, exponent} is significand × 2^exponent. Generated
// with Python's exact fractions, and recomputed with exact integers by
// number_reader_test:
//   x = Fraction(10) ** k;  e = floor(log2(x)) - 63
//   significand = x / 2**e rounded to nearest, ties to even
//   (a carry to 2**64 halves it and adds 1 to e)
const std::array<ExtendedReal, kPowerOfTenTableSize> PowerOfTenTable = {{
    {0xA000000000000000, -60},    // 10^1 exact
    {0xC800000000000000, -57},    // 10^2 exact
    {0xFA00000000000000, -54},    // 10^3 exact
    {0x9C40000000000000, -50},    // 10^4 exact
    {0xC350000000000000, -47},    // 10^5 exact
    {0xF424000000000000, -44},    // 10^6 exact
    {0x9896800000000000, -40},    // 10^7 exact
    {0xBEBC200000000000, -37},    // 10^8 exact
    {0x8E1BC9BF04000000, -10},    // 10^16 exact
    {0xD3C21BCECCEDA100, 16},     // 10^24 exact
    {0x9DC5ADA82B70B59E, 43},     // 10^32
    {0xEB194F8E1AE525FD, 69},     // 10^40
    {0xAF298D050E4395D7, 96},     // 10^48
    {0x82818F1281ED44A0, 123},    // 10^56
    {0xC2781F49FFCFA6D5, 149},    // 10^64
    {0x93BA47C980E98CE0, 362},    // 10^128
    {0xE070F78D3927556B, 574},    // 10^192
    {0xAA7EEBFB9DF9DE8E, 787},    // 10^256
    {0x81842F29F2CCE376, 1000},   // 10^320
    {0xCCCCCCCCCCCCCCCD, -67},    // 10^-1
    {0xA3D70A3D70A3D70A, -70},    // 10^-2
    {0x83126E978D4FDF3B, -73},    // 10^-3
    {0xD1B71758E219652C, -77},    // 10^-4
    {0xA7C5AC471B478423, -80},    // 10^-5
    {0x8637BD05AF6C69B6, -83},    // 10^-6
    {0xD6BF94D5E57A42BC, -87},    // 10^-7
    {0xABCC77118461CEFD, -90},    // 10^-8
    {0xE69594BEC44DE15B, -117},   // 10^-16
    {0x9ABE14CD44753B53, -143},   // 10^-24
    {0xCFB11EAD453994BA, -170},   // 10^-32
    {0x8B61313BBABCE2C6, -196},   // 10^-40
    {0xBB127C53B17EC159, -223},   // 10^-48
    {0xFB158592BE068D2F, -250},   // 10^-56
    {0xA87FEA27A539E9A5, -276},   // 10^-64
    {0xDDD0467C64BCE4A1, -489},   // 10^-128
    {0x91FF83775423CC06, -701},   // 10^-192
    {0xC0314325637A193A, -914},   // 10^-256
    {0xFD00B897478238D1, -1127},  // 10^-320
}};

int PowerOfTenTableExponent(int index) {
  const int within_sign = index % kEntriesPerSign;
  int magnitude = 0;
  if (within_sign < 7) {
    magnitude = within_sign + 1;
  } else if (within_sign < 14) {
    magnitude = (within_sign - 6) * 8;
  } else {
    magnitude = (within_sign - 13) * 64;
  }
  return index < kEntriesPerSign ? magnitude : -magnitude;
}

const ExtendedReal& PowerOfTenEntry(bool negative, int octal_position, int octal_digit) {
  const int index = (negative ? kEntriesPerSign : 0) + octal_position * 7 + octal_digit - 1;
  return PowerOfTenTable[static_cast<std::size_t>(index)];
}

ExtendedReal ExtendedFromWhole(std::uint64_t whole) {
  const int shift = std::countl_zero(whole);
  return {whole << shift, -shift};
}

ExtendedReal MultiplyRounded(ExtendedReal left, ExtendedReal right) {
  // Two significands in [2^63, 2^64) give a product in [2^126, 2^128):
  // bring its leading bit to bit 127, keep the upper half, round on the lower.
  WideProduct product = MultiplyWide(left.significand, right.significand);
  int exponent = left.exponent + right.exponent + 64;
  if ((product.upper & kTopBit) == 0) {
    product.upper = (product.upper << 1) | (product.lower >> 63);
    product.lower <<= 1;
    exponent -= 1;
  }
  std::uint64_t upper = product.upper;
  const std::uint64_t lower = product.lower;
  if (lower > kTopBit || (lower == kTopBit && (upper & 1) != 0)) {
    ++upper;
    if (upper == 0) {  // rounded up to 2^64
      upper = kTopBit;
      exponent += 1;
    }
  }
  return {upper, exponent};
}

std::optional<double> RoundToBinary64(ExtendedReal value) {
  constexpr int kLowestNormalExponent = -1022;
  constexpr int kHighestExponent = 1023;
  constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000;
  const int leading_exponent = value.exponent + 63;  // value is in [2^leading, 2^(leading+1))
  if (leading_exponent > kHighestExponent) return std::nullopt;

  std::uint64_t bits = 0;
  if (leading_exponent >= kLowestNormalExponent) {
    // 53 of the 64 bits stay. Adding the rounded significand, hidden bit
    // included, onto the exponent field one below lets a carry to 2^53 step
    // the exponent up by itself.
    const std::uint64_t rounded = ShiftRightRounded(value.significand, 11);
    bits = (static_cast<std::uint64_t>(leading_exponent - kLowestNormalExponent) << 52) + rounded;
  } else {
    // Subnormal: one bit fewer for each binade below the smallest normal. A
    // carry to 2^52 is the smallest normal's bit pattern, as it should be.
    const int dropped_bits = 11 + (kLowestNormalExponent - leading_exponent);
    if (dropped_bits > 64) return 0.0;  // below half the smallest subnormal
    bits = ShiftRightRounded(value.significand, dropped_bits);
  }
  if (bits >= kInfinityBits) return std::nullopt;
  return BitCast<double>(bits);
}

}  // namespace tarvol
