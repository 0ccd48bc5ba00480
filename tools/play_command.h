#pragma once
// `melodrift play`: a song through the audio device, with the players' own
// tone output and sound, endlessly and without a terminal, until SIGINT,
// SIGTERM or SIGHUP comes or the song itself ends with a run-time error.
// `melodrift devices`: the names of the audio devices `play --device` takes.

#include <ostream>
#include <span>

namespace tarvol::tools {

// Run the commands with the arguments after their names and return the exit
// status: 0 once the music has ended, however it ended. Messages go to
// `messages`; with `show_status` (standard error is a terminal) a status
// line stands there while the music plays and is wiped at the end. Throws
// UsageError for a bad argument, and for a device name that the audio
// library does not list.
int RunPlayCommand(std::span<char* const> arguments, std::ostream& messages, bool show_status);
int RunDevicesCommand(std::span<char* const> arguments, std::ostream& out, std::ostream& messages);

}  // namespace tarvol::tools
