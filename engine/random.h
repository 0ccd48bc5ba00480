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

class RandomGenerator {
 public:
  // RandomState, 0..16777215.
  std::uint32_t RandomState() const { return state_; }
  void SetRandomState(std::uint32_t state) { state_ = state & kRandomStateMask; }

  // Advances the state one step and returns the new state / 2^24 (exact).
  Single NextRandom() {
    state_ = (state_ * kRandomMultiplier + kRandomIncrement) & kRandomStateMask;
    return static_cast<Single>(state_) * 0x1p-24f;
  }

  // Puts the 16-bit pattern of n into bits 8..23; bits 0..7 stay. No step.
  void SeedGenerator(Whole n) {
    state_ = (state_ & 0xFF) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(n)) << 8);
  }

  // One step, then floor(r * n) + 1 of the exact product: 1..n for a Single
  // n holding a whole number >= 1.
  Single DrawIndex(Single n);

 private:
  std::uint32_t state_ = kDefaultRandomState;
};

inline Single RandomGenerator::DrawIndex(Single n) {
  const double r = NextRandom();
  // r has 24 significant bits and n at most 24: the binary64 product is exact.
  const double product = r * static_cast<double>(n);
  return static_cast<Single>(FloorToWhole(product) + 1.0);
}

}  // namespace tarvol
