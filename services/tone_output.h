#pragma once
// Tone output: square-wave tones played while the program goes on working.
// PlayTone turns a request into a ToneRecord and queues it; ToneTick, run at
// every tone period by the tone device's tick, counts the sounding tone down,
// switches to the next one at the tick at which it ends and silences the
// speaker when the queue runs dry.
//
// Time is counted in the speaker clock's input cycles (1193182 Hz): a tone
// period is 2048 cycles, a clock tick 65536.

#include <cstdint>

#include "engine/single.h"

namespace tarvol {

namespace platform {
class ToneDevice;
}

class ToneOutput {
 public:
  explicit ToneOutput(platform::ToneDevice& device);

  // Start-up step: obtains ToneStorage and leaves the output idle. Returns 0,
  // or 7 ("Out of memory") when the storage cannot be had.
  int StartUp();

  // End step: StopTones, then releases ToneStorage.
  void EndStep();

  // Queues one tone (see the service operation). Raises error 5 for a
  // negative duration, one rounding above 65535, or a frequency below 37
  // (that one after the wait); error 6 for a duration beyond 32 bits.
  void PlayTone(Whole frequency, Single duration);

  // Silences at once and discards every waiting tone. Harmless when idle.
  void StopTones();

  // Whether nothing sounds and nothing waits.
  bool Idle() const;

  // Blocks, without spinning, until the output is idle.
  void WaitUntilIdle();
};

}  // namespace tarvol
