#include "services/tone_output.h"

#include <new>
#include <span>
#include <utility>

#include "services/program_end.h"

namespace tarvol {

namespace {

ToneStorage ObtainToneStorage() { return ToneStorage(new (std::nothrow) std::uint8_t[kToneStorageBytes]()); }

// Holds the tick off for the life of the scope.
class TickHeld {
 public:
  explicit TickHeld(platform::ToneDevice& device) : device_(device) { device_.HoldTick(); }
  ~TickHeld() { device_.ReleaseTick(); }
  TickHeld(const TickHeld&) = delete;
  TickHeld& operator=(const TickHeld&) = delete;

 private:
  platform::ToneDevice& device_;
};

}  // namespace

ToneOutput::ToneOutput(platform::ToneDevice& device) : ToneOutput(device, ObtainToneStorage) {}

ToneOutput::ToneOutput(platform::ToneDevice& device, ToneStorageSource source) : device_(device), source_(source) {}

int ToneOutput::StartUp() {
  storage_ = source_();
  if (!storage_) return kOutOfMemory;
  {
    TickHeld held(device_);
    queue_.Attach(std::span<std::uint8_t, ToneQueue::kRingBytes>(storage_.get(), ToneQueue::kRingBytes));
  }
  // Whatever state the speaker was left in, the output starts idle.
  StopTones();
  return 0;
}

void ToneOutput::EndStep() {
  StopTones();
  TickHeld held(device_);
  queue_.Detach();
  storage_.reset();
}

void ToneOutput::PlayTone(Whole frequency, Single duration) {
  const TonePlan plan = PlanTone(frequency, duration);
  switch (plan.action) {
    case ToneAction::kRaiseError: RaiseError(plan.error);
    case ToneAction::kStopTones: StopTones(); return;
    case ToneAction::kNothing: return;
    case ToneAction::kQueue: break;
  }
  int error = 0;
  bool handed_off = false;
  {
    TickHeld held(device_);
    if (WaitIsOver()) {
      error = Accept(plan);
    } else {
      hand_off_ = HandOff{true, plan, 0};
      handed_off = true;
    }
  }
  if (handed_off) {
    device_.WaitUntil([this] { return !hand_off_.pending; });
    error = hand_off_.error;
  }
  // Raised with the tick let through again; nothing was queued.
  if (error != 0) RaiseError(error);
}

void ToneOutput::StopTones() {
  bool sounding = false;
  {
    TickHeld held(device_);
    sounding = state_.ToneClockRunning;
    Stop();
  }
  // A stop the program makes is meant at once: what the device holds ahead
  // goes too. Tones that run out by themselves (Stop from the tick) end at
  // their time and need no cut.
  if (sounding) device_.CutSound();
}

bool ToneOutput::Idle() const {
  TickHeld held(device_);
  return !state_.ToneClockRunning && state_.WaitingTones == 0;
}

void ToneOutput::WaitUntilIdle() {
  device_.WaitUntil([this] { return !state_.ToneClockRunning; });
}

ToneState ToneOutput::State() const {
  TickHeld held(device_);
  return state_;
}

void ToneOutput::OnToneTick() {
  ToneTick();
  if (hand_off_.pending && WaitIsOver()) {
    hand_off_.error = Accept(hand_off_.plan);
    hand_off_.pending = false;
    device_.Notify();
  }
}

void ToneOutput::ToneTick() {
  if (state_.RemainingPeriods > 0) --state_.RemainingPeriods;
  if (state_.RemainingPeriods == 0) {
    if (queue_.Empty()) {
      Stop();
      device_.Notify();
    } else {
      const ToneRecord record = queue_.Take();
      --state_.WaitingTones;
      state_.RemainingPeriods = record.length;
      // The gate stays open: the new pitch follows the old one without a gap.
      device_.SetSpeakerDivisor(record.divisor);
    }
  }
  // Every 32nd tick would go on to the system's own timer, the very first
  // one included; this system keeps its time of day without it.
  state_.PassOnCounter = static_cast<std::uint8_t>(state_.PassOnCounter - 8);
}

int ToneOutput::Accept(const TonePlan& plan) {
  if (plan.error != 0) return plan.error;
  // Under the wait rule at most two records wait, so the ring always has room.
  if (queue_.Put(ToneRecord{kToneRecordKind, plan.length, plan.divisor})) ++state_.WaitingTones;
  StartToneClock();
  return 0;
}

bool ToneOutput::WaitIsOver() const {
  // At most one tone waiting and at most one period left, as one test.
  return (state_.WaitingTones | state_.RemainingPeriods) < 2;
}

void ToneOutput::StartToneClock() {
  if (std::exchange(state_.ToneClockRunning, true)) return;
  device_.StartTick(*this);
  device_.SetSpeakerMode();
  device_.SetSpeakerGate(true);
}

void ToneOutput::Stop() {
  state_.WaitingTones = 0;
  state_.RemainingPeriods = 0;
  state_.ToneClockRunning = false;
  queue_.Clear();
  device_.SetSpeakerGate(false);
  device_.StopTick();
}

}  // namespace tarvol
