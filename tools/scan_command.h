#pragma once
// `melodrift scan`: one row per song, what it does within its first tones.

#include <ostream>
#include <span>

namespace tarvol::tools {

// Runs the command with the arguments after "scan"; returns the exit status:
// 0, or 1 when `out` could not take the rows (said on `messages`). With
// `show_progress`, a progress bar on standard error. Throws UsageError for a
// bad argument.
int RunScanCommand(std::span<char* const> arguments, std::ostream& out, std::ostream& messages, bool show_progress);

}  // namespace tarvol::tools
