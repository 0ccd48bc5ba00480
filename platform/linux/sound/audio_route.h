#pragma once
// Which way the tone device's samples go: a pure function of what the user
// set (SDL_AUDIODRIVER, PULSE_SERVER, a device asked for by name) and of
// what the PulseAudio-protocol sound server answered when asked.
//
// SDL tries its drivers in its own order, the sound server first, unless
// SDL_AUDIODRIVER lists the ones to try ("alsa", "pipewire,alsa"...). Where
// the server would come first and no device is named, the samples go to it
// straight (SoundServerStream); so they do where PipeWire is asked for first
// and its PulseAudio service answers, since SDL's own PipeWire driver keeps
// sound queued that it cannot drop. A server that has no output, or takes the
// connection and never answers, is kept away from SDL altogether where SDL
// would try it: SDL crashes on the one and waits without end on the other. A server the user named in
// PULSE_SERVER that cannot be reached is named as the reason, rather than
// whatever SDL's next driver says when it fails in its turn.

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/linux/sound/sound_server_probe.h"

namespace tarvol::platform {

// The settings the route depends on.
struct AudioSettings {
  std::optional<std::string> drivers;       // SDL_AUDIODRIVER
  std::optional<std::string> sound_server;  // PULSE_SERVER
  bool device_named = false;                // a device of SDL's asked for by name
};

// SDL_AUDIODRIVER and PULSE_SERVER from the environment (empty counts as unset).
AudioSettings ReadAudioSettings(Environment& environment);

// Whether the sound server matters to the route: SDL would try it, or
// PipeWire comes first. Only then is it probed.
bool TriesSoundServer(const AudioSettings& settings);

enum class AudioRoute {
  kServerStream,  // straight to the sound server
  kAudioLibrary,  // SDL's device, as SDL chooses it
  kSilence,       // no device: the silent clock
};

struct AudioRouteChoice {
  AudioRoute route;
  std::string why;  // kSilence: the reason, for the notice
};

// `server` is the probe's answer, kNotThere when it was not probed.
AudioRouteChoice ChooseAudioRoute(const AudioSettings& settings, SoundServerState server);

}  // namespace tarvol::platform
