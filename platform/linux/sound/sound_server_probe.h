#pragma once
// A look at the PulseAudio-protocol sound server (PulseAudio itself, or
// PipeWire's service of the same protocol) before the audio library is let
// at it. SDL 2.26 crashes inside its start-up when the server has no output
// at all (it copies the name of the default output, which is then null), and
// waits without end on a server that takes the connection but never answers.
// The probe asks the server the same question with a time limit, so that
// the tone device can stay away from such a server.

#include <chrono>

namespace tarvol::platform {

enum class SoundServerState {
  kNotThere,   // no server could be reached (or it refused us)
  kNoOutput,   // it answered, and has no output to play on
  kNoAnswer,   // it took the connection but did not answer in time
  kHasOutput,  // it answered, and has a default output
};

// Connects to the server the audio library would use (the same lookup: the
// PULSE_SERVER variable, the runtime folder's socket...), never starting one,
// and asks for its default output. Returns within about `limit`.
SoundServerState ProbeSoundServer(std::chrono::milliseconds limit);

}  // namespace tarvol::platform
