#pragma once
// The texts a program writes when it ends abnormally, byte for byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "services/program_end.h"

namespace tarvol {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kBreakText = "*Break*";
inline constexpr std::string_view kPauseText = "Hit any key to return to system";

// ModuleName: the program's name padded with spaces (or cut) to 8 characters.
std::string ModuleName(std::string_view name);

// The report of `code`: 13, 10, the message, then — below the fatal start-up
// errors — " in ", "module ", the 8 characters of ModuleName, " at address "
// and `location` as its high and low 16 bits in four uppercase hexadecimal
// digits each, "HHHH:LLLL"; then 13, 10.
std::string ErrorReport(ErrorCode code, std::uint32_t location, std::string_view module_name);

}  // namespace tarvol
