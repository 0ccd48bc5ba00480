#pragma once
// The tone device of the real machine. It plays on the audio device SDL
// chooses (SDL_AUDIODRIVER, AUDIODEV and SDL's other variables decide; float
// samples, 48000 Hz, blocks of 2048), its ticks run by the device's own
// callback at their exact sample positions, the callback at real-time
// priority where the system grants it. The device's own clock is the
// melody's clock.
//
// When no audio device can be opened, when the open one goes away or stops,
// or when it turns out to be no clock (it takes its samples markedly faster
// or slower than real time), a silent clock of our own takes over from the
// current tick: the same ticks, paced by CLOCK_MONOTONIC, so that the melody
// keeps its pace without sound. One line says so; the audio libraries' own
// messages never reach the user's terminal. SDL's dummy driver, which plays
// nothing, is the silent clock from the start, without a word; its disk
// driver keeps its own pace.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tone_device.h"

namespace tarvol::platform {

struct SystemToneOptions {
  // Names the program in the notice and to the sound server.
  std::string program_name = "tarvol";
  // Receives the one line (without a line end) that says the melody plays
  // without sound: at the open when there is no audio device, or inside a
  // wait on the device when it went away. Default: written to standard
  // error at once.
  std::function<void(std::string_view)> notice;
};

// Opens the audio device, or the silent clock in its place. Call it before
// any other thread of the program writes to standard error: while the audio
// libraries start up, their messages are sent to /dev/null. Never fails.
std::unique_ptr<ToneDevice> OpenSystemToneDevice(SystemToneOptions options = {});

// The silent clock alone, as OpenSystemToneDevice falls back to it.
std::unique_ptr<ToneDevice> OpenSilentToneDevice();

}  // namespace tarvol::platform
