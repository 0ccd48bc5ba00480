/*
 * Throws ProgramEnd by reason; narrowing to 16 bits leaves RaiseError's 1..255 unchanged.
 */
#include "services/program_end.h"

namespace tarvol {

void EndProgram() { throw ProgramEnd{kNormalEnd}; }

void RaiseError(int number) { throw ProgramEnd{static_cast<ErrorCode>(number)}; }

void BreakProgram() { throw ProgramEnd{kBreak}; }

}  // namespace tarvol
