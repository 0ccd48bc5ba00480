#pragma once
// `melodrift plot`: a song's first tones as a piano-roll picture.

#include <ostream>
#include <span>

namespace tarvol::tools {

// Runs the command with the arguments after "plot"; returns the exit status:
// 0, or 1 when the picture could not be written (said on `messages`).
// Throws UsageError for a bad argument.
int RunPlotCommand(std::span<char* const> arguments, std::ostream& messages);

}  // namespace tarvol::tools
