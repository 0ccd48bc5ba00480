#pragma once
// ToneDevice: the speaker and its tick, as the tone output needs them. It
// stands in for the PC's speaker channel and sped-up system timer: a square
// wave of 1193182 / divisor Hz behind a gate, and a tick that runs the tone
// output's handler every tone period (2048 input cycles of the 1193182 Hz
// clock). Abstract so that the same tone output plays on an audio device, on
// a silent real-time clock and on a virtual clock that tests and the offline
// renderer own.
//
// Two contexts meet here. The program's thread calls every operation; the
// tick context runs ToneTickHandler::OnToneTick, on a thread of the device's
// own or, on a virtual clock, inside WaitUntil on the program's thread. The
// tick is held off between HoldTick and ReleaseTick, so state that both
// contexts share is changed by the program's thread only while it holds the
// tick, and by the tick context only inside OnToneTick.
//
// Time is counted in input cycles; only the device knows its sample rate.

#include <cstdint>
#include <functional>

namespace tarvol::platform {

inline constexpr std::uint32_t kSpeakerClockHz = 1193182;  // the input clock
inline constexpr std::uint32_t kTonePeriodCycles = 2048;   // one tick of the sped-up timer

class ToneTickHandler {
 public:
  // Runs once per tick, in the tick context, with the tick held. May call the
  // speaker operations, StartTick, StopTick and Notify of the device that
  // runs it; everything it changes takes effect at this tick's exact time.
  virtual void OnToneTick() = 0;

 protected:
  ~ToneTickHandler() = default;
};

class ToneDevice {
 public:
  virtual ~ToneDevice() = default;

  // The speaker. Called with the tick held or from OnToneTick; each takes
  // effect at the device's current time (inside OnToneTick: that tick's).
  //
  // Prepares the channel for a square wave that starts high; no tone comes
  // until a divisor is set.
  virtual void SetSpeakerMode() = 0;
  // From now on the square wave has 1193182 / divisor Hz (divisor 1..65535;
  // mode 3: high for ceil(divisor / 2) input cycles, low for the rest). A new
  // divisor replaces the old one without a pause and keeps the wave's phase:
  // the half-cycle under way ends as it began, the next one has the new length.
  virtual void SetSpeakerDivisor(std::uint16_t divisor) = 0;
  // Sound on or off; the wave's edges and the gate's steps are heard at their
  // exact times, without clicks.
  virtual void SetSpeakerGate(bool open) = 0;

  // The tick. StartTick takes it over and speeds it up: `handler` runs every
  // 2048 input cycles, the first time at the device's current time or, when
  // called from OnToneTick, one tone period later. StopTick gives it back: no
  // tick runs after it returns (from OnToneTick: after that tick). Both are
  // called with the tick held or from OnToneTick.
  virtual void StartTick(ToneTickHandler& handler) = 0;
  virtual void StopTick() = 0;

  // Holding off the tick: between the two no OnToneTick runs. Program thread
  // only; not nested. Holding is brief: a few memory writes, never a wait.
  virtual void HoldTick() = 0;
  virtual void ReleaseTick() = 0;

  // Drops the sound the device has taken ahead of its current time and not
  // yet played (a real device's buffer, a sound server's stream), so that a
  // stop just made (the gate shut, StopTick) is heard at once rather than
  // once that sound has run out. Program thread only, with the tick not
  // held: it may wait for the device. The tones running out by themselves
  // need no cut: they end at their time. Does nothing where nothing is held
  // ahead.
  virtual void CutSound() = 0;

  // Blocks the program's thread, without spinning, until `ready` returns
  // true. `ready` runs with the tick held: once at once, and again after each
  // Notify. The ticks go on meanwhile; on a virtual clock time passes only
  // here. Waiting for something that no tick can bring about (`ready` false
  // with the tick stopped) is a fault of the caller.
  virtual void WaitUntil(const std::function<bool()>& ready) = 0;

  // From OnToneTick: something a waiter may be waiting for has changed.
  virtual void Notify() = 0;

  // The device's current time in input cycles since it opened: the time at
  // which a speaker operation called now takes effect.
  virtual std::uint64_t Now() = 0;
};

}  // namespace tarvol::platform
