#pragma once
// How a program ends: EndProgram, RaiseError and BreakProgram never return;
// they throw ProgramEnd, which only the program's main catches, and which
// carries the ErrorCode to the one end sequence.

#include <cstdint>

namespace tarvol {

// ErrorCode: 0 a normal end, 1..255 a run-time error, 0x800D a break,
// 0x9007 a stack too small, 0x9800 and above a fatal start-up error.
using ErrorCode = std::uint16_t;

inline constexpr ErrorCode kNormalEnd = 0;
inline constexpr ErrorCode kBreak = 0x800D;
inline constexpr ErrorCode kOutOfStackSpace = 0x9007;
inline constexpr ErrorCode kFirstFatalStartUpError = 0x9800;

struct ProgramEnd {
  ErrorCode error_code = kNormalEnd;
  // Offset of the failing service call's return address from the program's
  // load base; filled in by the service operation that the program called.
  std::uint32_t location = 0;
  bool located = false;
};

// Each throws ProgramEnd with the reason; `number` is 1..255.
[[noreturn]] void EndProgram();
[[noreturn]] void RaiseError(int number);
[[noreturn]] void BreakProgram();

}  // namespace tarvol
