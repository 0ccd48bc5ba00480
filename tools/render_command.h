#pragma once
// `melodrift render`: a song's sound to a sound file (WAV, RF64, FLAC, Ogg
// Vorbis, Opus, MP3) or to the standard output.

#include <ostream>
#include <span>

namespace tarvol::tools {

// Runs the command with the arguments after "render"; returns the exit
// status. Messages go to `messages`; with `show_progress`, a progress bar too.
// Throws UsageError for a bad argument.
int RunRenderCommand(std::span<char* const> arguments, std::ostream& messages, bool show_progress);

}  // namespace tarvol::tools
