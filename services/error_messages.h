#pragma once
// The message text of each ErrorCode a program can report.

#include <string_view>

#include "services/program_end.h"

namespace tarvol {

// The message, or the empty text for a code without one.
std::string_view ErrorMessage(ErrorCode code);

}  // namespace tarvol
