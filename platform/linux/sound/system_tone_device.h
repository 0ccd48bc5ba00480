#pragma once
// The tone device of the real machine: float samples at 48000 Hz, its ticks
// run by the device's own callback at their exact sample positions, the
// callback at real-time priority where the system grants it. The device's
// own clock is the melody's clock.
//
// Which way the samples go is ChooseAudioRoute's (audio_route.h): straight
// to the desktop's sound server (SoundServerStream), which holds a deep
// buffer, so that a busy machine is not heard, and drops it at CutSound, so
// that a stop from the program (a key, the end) is heard at once; or to the
// device SDL chooses (SDL_AUDIODRIVER, AUDIODEV and SDL's other variables
// decide), in blocks of 4096 (1024 on its PipeWire driver), which it cannot
// drop.
//
// When no audio device can be opened, when the open one goes away or stops
// (no callback for 0.8 s once it plays), or when it turns out to be no clock (it takes its
// samples markedly faster or slower than real time), the silent clock
// (SilentToneDevice) takes over from the current tick, so that the melody
// keeps its pace without sound; the ticks a stopped device missed are caught
// up. One line says so; the audio libraries' own messages never reach the
// user's terminal (QuietStandardError). SDL's dummy driver, which plays
// nothing, is the silent clock from the start, without a word; its disk
// driver keeps its own pace. A sound server that does not answer is given
// up after 0.8 s.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/sound/speaker_voice.h"
#include "platform/tone_device.h"

namespace tarvol::platform {

struct SystemToneOptions {
  // Names the program in the notice and to the sound server.
  std::string program_name;
  // Receives the one line (without a line end) that says the melody plays
  // without sound: at the open when there is no audio device, or inside a
  // wait on the device when it went away. Default: written to standard
  // error at once.
  std::function<void(std::string_view)> notice;
};

// What is played, and where.
struct AudioOutputChoice {
  // How the tones sound: the same on the device as on any other.
  ToneSound sound;
  // The audio device to open: one of AudioOutputNames(); empty, the
  // system's default one.
  std::string device_name;
};

// Opens the audio device, or the silent clock in its place; `environment`
// gives the settings that choose it (SDL_AUDIODRIVER, PULSE_SERVER). Call it
// before any other thread of the program writes to standard error: while the
// audio libraries start up, their messages are sent to /dev/null. Never
// fails.
std::unique_ptr<ToneDevice> OpenSystemToneDevice(Environment& environment, SystemToneOptions options,
                                                 AudioOutputChoice choice = {});

// The audio library's names of the output devices it can open, in its
// order; empty when it finds none (or no audio system at all).
// `application_name` names the caller to the sound server. Keeps the audio
// libraries' messages away from standard error, as the open does.
std::vector<std::string> AudioOutputNames(Environment& environment, const std::string& application_name);

// The silent clock alone, as OpenSystemToneDevice falls back to it.
std::unique_ptr<ToneDevice> OpenSilentToneDevice();

}  // namespace tarvol::platform
