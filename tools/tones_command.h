#pragma once
// `melodrift tones`: the tones a song requests, one line each.

#include <ostream>
#include <span>

namespace tarvol::tools {

// Runs the command with the arguments after "tones"; returns the exit status.
// Throws UsageError for a bad argument.
int RunTonesCommand(std::span<char* const> arguments, std::ostream& out);

}  // namespace tarvol::tools
