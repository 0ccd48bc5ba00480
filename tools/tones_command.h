#pragma once
// `melodrift tones`: the tones a song requests, one line (or row, or object)
// each, and the run-time error that ends the song, if one does within them.

#include <ostream>
#include <span>

namespace tarvol::tools {

// Runs the command with the arguments after "tones"; returns the exit status:
// 0 (also when the song ends in its run-time error), or 1 when `out` could
// not take the tones (said on `messages`). Throws UsageError for a bad
// argument.
int RunTonesCommand(std::span<char* const> arguments, std::ostream& out, std::ostream& messages);

}  // namespace tarvol::tools
