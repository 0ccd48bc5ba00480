#pragma once
// The tone device in the browser. The ticks and the band-limited synthesis
// are those of every tone device (ToneTimeline, BandLimitedSquare), at the
// page's audio sample rate; they run on the program's thread, which is the
// page's only one for the program, and the samples go to the page's audio
// output (an AudioWorklet that plays them in order). Without an audio output
// the same ticks run on a silent clock, paced by the page's clock.
//
// The page's audio output and the program share no memory (that would take
// a cross-origin-isolated page, which a plain static host does not serve),
// so the tick context cannot be the audio thread: the ticks run whenever
// the program's thread feeds the output — during every wait — keeping the
// output a short lead ahead of what it has played.

#include <memory>

#include "platform/tone_device.h"

namespace tarvol::platform {

class WebToneDevice : public ToneDevice {
 public:
  // Runs the ticks due and sends the samples they make, up to the lead
  // ahead of the output (on the silent clock: up to the page's time). The
  // waits of the screen and keyboard call it too.
  virtual void Feed() = 0;
};

// On the page's audio output in the voice the page chose for the run, or on
// the silent clock when the page has no audio output.
std::unique_ptr<WebToneDevice> OpenWebToneDevice();

}  // namespace tarvol::platform
