#pragma once
// Tone output: square-wave tones played while the program goes on working.
// PlayTone turns a request into a ToneRecord and queues it; ToneTick, run at
// every tone period by the tone device's tick, counts the sounding tone down,
// switches to the next one at the tick at which it ends and silences the
// speaker when the queue runs dry.
//
// Time is counted in the speaker clock's input cycles (1193182 Hz): a tone
// period is 2048 cycles, a clock tick 65536.
//
// A PlayTone that has to wait for the tone ahead hands its request to the
// tick context and blocks: the tick at which the wait is first over appends
// it (or finds its frequency refused) and wakes PlayTone. The append thus
// happens at exactly that tick however the device's ticks are bunched, and
// the queue never runs dry between two requests that come in time.

#include <cstdint>
#include <memory>

#include "engine/single.h"
#include "platform/tone_device.h"
#include "services/tone_queue.h"
#include "services/tone_request.h"

namespace tarvol {

// State shared between the program's thread and ToneTick; all zero or false
// while idle, except PassOnCounter, which ToneTick alone counts.
struct ToneState {
  std::uint16_t WaitingTones = 0;      // records in ToneQueue
  std::uint16_t RemainingPeriods = 0;  // of the sounding tone; 0: none sounding
  bool ToneClockRunning = false;       // the tick is ours and the gate open
  std::uint8_t PassOnCounter = 8;      // towards the next pass-on; never reset
};

// ToneStorage: the 256-byte block whose first 192 bytes form ToneQueue.
inline constexpr std::size_t kToneStorageBytes = 256;
using ToneStorage = std::unique_ptr<std::uint8_t[]>;
// Obtains ToneStorage, or returns null when it cannot be had.
using ToneStorageSource = ToneStorage (*)();

class ToneOutput : private platform::ToneTickHandler {
 public:
  explicit ToneOutput(platform::ToneDevice& device);
  // The same, with the storage taken from `source` (a test can refuse it).
  ToneOutput(platform::ToneDevice& device, ToneStorageSource source);
  ToneOutput(const ToneOutput&) = delete;
  ToneOutput& operator=(const ToneOutput&) = delete;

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

  // A copy of the shared state, taken with the tick held.
  ToneState State() const;

 private:
  // A request whose wait the tick context finishes.
  struct HandOff {
    bool pending = false;
    TonePlan plan;
    int error = 0;  // set when the tick context refused it
  };

  void OnToneTick() override;
  void ToneTick();
  // The end of a PlayTone after its wait, with the tick held: refuses a
  // frequency below 37 (returns 5), or appends the record to the queue and
  // starts the tone clock.
  int Accept(const TonePlan& plan);
  bool WaitIsOver() const;
  void StartToneClock();
  // The stop itself, with the tick held or from the tick context.
  void Stop();

  platform::ToneDevice& device_;
  ToneStorageSource source_;
  ToneStorage storage_;
  ToneQueue queue_;
  ToneState state_;
  HandOff hand_off_;
};

}  // namespace tarvol
