#pragma once
// RandomGenerator: the one source of every random choice. A 24-bit linear
// congruential generator whose values are exact Singles in [0, 1); the same
// state always gives the same values, which is what makes a song number
// reproduce its melody.

#include <cstdint>

#include "engine/numeric.h"
#include "engine/single.h"

namespace tarvol {

inline constexpr std::uint32_t kDefaultRandomState = 0x050000;  // song number 1280
inline constexpr std::uint32_t kRandomMultiplier = 16598013;    // 0xFD43FD
inline constexpr std::uint32_t kRandomIncrement = 12820163;     // 0xC39EC3
inline constexpr std::uint32_t kRandomStateMask = 0xFFFFFF;     // modulus 2^24

// The song number a state was seeded with: bits 8..23 as a signed 16-bit
// number (kDefaultRandomState: 1280).
constexpr Whole SongOfState(std::uint32_t state) {
  return static_cast<Whole>(static_cast<std::int16_t>(static_cast<std::uint16_t>(state >> 8)));
}

class RandomGenerator {
 public:
  // RandomState, 0..16777215.
  std::uint32_t RandomState() const { return state_; }
  void SetRandomState(std::uint32_t state) { state_ = state & kRandomStateMask; }

  // Advances the state one step and returns the new state / 2^24 (exact).
  Single NextRandom() { return static_cast<Single>(Step()) * 0x1p-24f; }

  // Puts the 16-bit pattern of n into bits 8..23; bits 0..7 stay. No step.
  // SongOfState reads it back.
  void SeedGenerator(Whole n) {
    state_ = (state_ & 0xFF) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(n)) << 8);
  }

  // One step, then floor(r * n) + 1 of the exact product: 1..n for a Single
  // n holding a whole number >= 1.
  Single DrawIndex(Single n);

 private:
  // Advances the state one step and returns the new state.
  std::uint32_t Step() {
    state_ = (state_ * kRandomMultiplier + kRandomIncrement) & kRandomStateMask;
    return state_;
  }

  std::uint32_t state_ = kDefaultRandomState;
};

// floor(r * n) + 1 for the value r = state / 2^24 of a state 0..2^24 - 1 and a
// whole n from 1 to 2^24, in whole numbers:
//   r is exactly state * 2^-24, so the exact product r * n is the rational
//   (state * n) / 2^24, where q = state * n is a whole number below 2^48. For a
//   whole q >= 0, floor(q / 2^24) is q shifted right by 24 bits (the bits
//   shifted out are the fraction). So floor(r * n) = (state * n) >> 24, which is
//   below n, and the result 1..n is exact as a Single too.
// The walk draws with n = 2, 5 and 8 at nearly every fold; this form keeps the
// draw in integer registers, off the pitch's own chain.
inline std::uint32_t DrawIndexOfState(std::uint32_t state, std::uint32_t n) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(state) * n) >> 24) + 1;
}

inline Single RandomGenerator::DrawIndex(Single n) {
  const std::uint32_t state = Step();
  if (n >= 1 && n <= 0x1p24f) {
    const auto whole = static_cast<std::uint32_t>(n);
    if (static_cast<Single>(whole) == n) return static_cast<Single>(DrawIndexOfState(state, whole));
  }
  // Any other n: the exact product in binary64 (r has 24 significant bits and
  // n at most 24), floored.
  const double product = static_cast<double>(state) * 0x1p-24 * static_cast<double>(n);
  return static_cast<Single>(FloorToWhole(product) + 1.0);
}

}  // namespace tarvol
