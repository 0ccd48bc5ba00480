#pragma once
// The ports a program runs on, all together: the real machine's or the
// simulated one's.

#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/standard_streams.h"

namespace tarvol::platform {

class ToneDevice;

struct Ports {
  Screen& screen;
  Keyboard& keyboard;
  StandardStreams& streams;
  ToneDevice& tone_device;
  Environment& environment;
};

}  // namespace tarvol::platform
