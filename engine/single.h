#pragma once
// The engine's number type and the run-time error numbers its rules raise.

#include <cstdint>

#include "engine/bit_cast.h"

namespace tarvol {

// IEEE 754 binary32: every numeric variable and table slot of the engine.
// Built with -ffp-contract=off and SSE arithmetic, so that each operation on
// Singles is the exact result rounded once to binary32, nearest, ties to even.
using Single = float;

// A whole number: 16-bit signed two's complement.
using Whole = std::int16_t;

inline std::uint32_t BitsOf(Single value) { return BitCast<std::uint32_t>(value); }

// Run-time error numbers raised by the engine's rules.
inline constexpr int kSyntaxError = 2;
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kTypeMismatch = 13;

}  // namespace tarvol
