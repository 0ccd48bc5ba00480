#include "platform/linux/sound/pc_speaker_tone_device.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/prctl.h>

#include <cerrno>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/linux/process/monotonic_time.h"
#include "platform/linux/process/thread_signals.h"
#include "platform/linux/sound/tick_lock.h"
#include "platform/sound/shown_text.h"
#include "platform/sound/tone_time.h"
#include "platform/sound/tone_timeline.h"

namespace tarvol::platform {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// A wait looks again at least this often, Notify or not; the idle clock
// sleeps as long.
constexpr std::int64_t kWaitSliceNanoseconds = 200'000'000;
// Ticks this far behind run at once; further behind (a machine that was
// suspended), the clock goes on from now.
constexpr std::int64_t kLongestCatchUpNanoseconds = 2'000'000'000;
// The clock thread's real-time priority, where granted: that of the audio
// device's thread.
constexpr int kClockThreadPriority = 5;

// Input cycles as nanoseconds, rounded up: the first instant at which the
// cycle has come. Exact however long the clock runs.
std::int64_t CyclesToNanoseconds(std::uint64_t cycles) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(cycles) * kNanosecondsPerSecond;
  return static_cast<std::int64_t>((scaled + kSpeakerClockHz - 1) / kSpeakerClockHz);
}

// Whole input cycles in `nanoseconds` (not negative).
std::uint64_t NanosecondsToCycles(std::int64_t nanoseconds) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(nanoseconds) * kSpeakerClockHz;
  return static_cast<std::uint64_t>(scaled / kNanosecondsPerSecond);
}

void NoSamples(const float*, std::size_t) {}

// The clock thread's sleep: until an absolute CLOCK_MONOTONIC deadline, or
// until it is kicked. Post never blocks.
class Kick {
 public:
  Kick() { sem_init(&semaphore_, 0, 0); }
  ~Kick() { sem_destroy(&semaphore_); }
  Kick(const Kick&) = delete;
  Kick& operator=(const Kick&) = delete;

  void Post() { sem_post(&semaphore_); }
  void WaitUntil(std::int64_t deadline) {
    const timespec until = ToTimespec(deadline);
    while (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &until) == -1 && errno == EINTR) {
    }
  }

 private:
  sem_t semaphore_;
};

// The speaker's clock. Its timeline counts in input cycles (a "sample" of
// it is one cycle) and makes no sound.
class SpeakerTickClock final : public ToneDevice {
 public:
  SpeakerTickClock() : timeline_(ToneTimeScale(kSpeakerClockHz), nullptr), start_(MonotonicNanoseconds()) {
    thread_ = StartThread([this] { Run(); });
  }

  ~SpeakerTickClock() override {
    {
      const std::lock_guard<TickLock> held(tick_lock_);
      stop_ = true;
    }
    kick_.Post();
    thread_.join();
  }

  SpeakerTickClock(const SpeakerTickClock&) = delete;
  SpeakerTickClock& operator=(const SpeakerTickClock&) = delete;

  void SetSpeakerMode() override {}
  void SetSpeakerDivisor(std::uint16_t) override {}
  void SetSpeakerGate(bool) override {}

  void StartTick(ToneTickHandler& handler) override {
    const bool was_running = timeline_.TickRunning();
    timeline_.StartTick(handler);
    // The clock's thread sleeps for no tick: it must learn of the first.
    if (!was_running && !timeline_.InTick()) kick_pending_ = true;
  }
  void StopTick() override { timeline_.StopTick(); }

  void HoldTick() override {
    tick_lock_.lock();
    // An idle clock's time is now, so that a tick started now comes now.
    if (!timeline_.TickRunning()) Advance();
  }
  void ReleaseTick() override {
    const bool kick = std::exchange(kick_pending_, false);
    tick_lock_.unlock();
    if (kick) kick_.Post();
  }

  // Nothing is held ahead.
  void CutSound() override {}

  void WaitUntil(const std::function<bool()>& ready) override {
    for (;;) {
      {
        const std::lock_guard<TickLock> held(tick_lock_);
        if (ready()) return;
      }
      wakeup_.Wait(kWaitSliceNanoseconds);
    }
  }

  void Notify() override { wakeup_.Post(); }
  std::uint64_t Now() override { return now_cycles_.load(std::memory_order_acquire); }

 private:
  // With the tick lock held: runs every tick due by now and moves the time there.
  void Advance() {
    std::int64_t now = MonotonicNanoseconds();
    if (timeline_.TickRunning()) {
      const std::int64_t due = start_ + CyclesToNanoseconds(timeline_.NextTick());
      if (now - due > kLongestCatchUpNanoseconds) start_ += now - due;
    }
    timeline_.RunTicksThrough(NanosecondsToCycles(std::max<std::int64_t>(now - start_, 0)), NoSamples);
    now_cycles_.store(timeline_.NowInCycles(), std::memory_order_release);
  }

  void Run() {
    // Woken to the microsecond: the system's default slack of 50 µs would
    // be heard in the tones' lengths.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param priority{};
    priority.sched_priority = kClockThreadPriority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    std::unique_lock<TickLock> held(tick_lock_);
    while (!stop_) {
      const std::int64_t deadline = timeline_.TickRunning() ? start_ + CyclesToNanoseconds(timeline_.NextTick())
                                                            : MonotonicNanoseconds() + kWaitSliceNanoseconds;
      held.unlock();
      kick_.WaitUntil(deadline);
      held.lock();
      if (!stop_) Advance();
    }
  }

  ToneTimeline timeline_;
  std::int64_t start_;  // CLOCK_MONOTONIC at time 0, moved on after a long stall
  TickLock tick_lock_;  // held by the clock's thread while it runs the ticks
  Wakeup wakeup_;       // for the program's thread, from Notify
  Kick kick_;           // for the clock's thread: a tick started, or the end
  bool kick_pending_ = false;
  bool stop_ = false;
  std::atomic<std::uint64_t> now_cycles_{0};
  std::thread thread_;
};

// The speaker on its node over a clock: every operation is the clock's, and
// the speaker's changes are written too.
class PcSpeakerToneDevice final : public ToneDevice {
 public:
  PcSpeakerToneDevice(std::unique_ptr<ToneDevice> clock, std::unique_ptr<OpenSpeakerNode> node,
                      std::string program_name, SpeakerNotice notice)
      : clock_(std::move(clock)),
        node_(std::move(node)),
        program_name_(std::move(program_name)),
        notice_(std::move(notice)) {}

  ~PcSpeakerToneDevice() override {
    // The clock stops first: no tick writes after the node is closed.
    clock_.reset();
  }

  PcSpeakerToneDevice(const PcSpeakerToneDevice&) = delete;
  PcSpeakerToneDevice& operator=(const PcSpeakerToneDevice&) = delete;

  void SetSpeakerMode() override {
    clock_->SetSpeakerMode();
    divisor_ = 0;  // no tone until a divisor is set
    Sound();
  }
  void SetSpeakerDivisor(std::uint16_t divisor) override {
    clock_->SetSpeakerDivisor(divisor);
    divisor_ = divisor;
    Sound();
  }
  void SetSpeakerGate(bool open) override {
    clock_->SetSpeakerGate(open);
    gate_open_ = open;
    Sound();
  }
  void StartTick(ToneTickHandler& handler) override { clock_->StartTick(handler); }
  void StopTick() override { clock_->StopTick(); }
  void HoldTick() override { clock_->HoldTick(); }
  void ReleaseTick() override { clock_->ReleaseTick(); }
  void CutSound() override { clock_->CutSound(); }

  void WaitUntil(const std::function<bool()>& ready) override {
    bool tell = false;
    clock_->WaitUntil([&] {
      tell = lost_ && !std::exchange(lost_told_, true);
      return tell || ready();
    });
    if (!tell) return;
    notice_(program_name_ + ": the PC speaker went away; playing on without sound");
    clock_->WaitUntil(ready);
  }

  void Notify() override { clock_->Notify(); }
  std::uint64_t Now() override { return clock_->Now(); }

 private:
  // With the tick held or in the tick: the tone the gate and the divisor
  // make, written when it changes.
  void Sound() {
    const int value = gate_open_ && divisor_ != 0 ? ToneValueFor(divisor_).value : 0;
    if (value == written_ || lost_) return;
    written_ = value;
    if (!node_->Write(value, clock_->Now())) lost_ = true;
  }

  std::unique_ptr<ToneDevice> clock_;
  std::unique_ptr<OpenSpeakerNode> node_;
  std::string program_name_;
  SpeakerNotice notice_;
  // The speaker, changed with the tick held or in the tick.
  bool gate_open_ = false;
  std::uint16_t divisor_ = 0;
  int written_ = 0;  // the node is opened silent
  bool lost_ = false;
  bool lost_told_ = false;
};

}  // namespace

std::unique_ptr<ToneDevice> OpenSpeakerTickClock() { return std::make_unique<SpeakerTickClock>(); }

std::unique_ptr<ToneDevice> MakePcSpeakerToneDevice(std::unique_ptr<ToneDevice> clock,
                                                    std::unique_ptr<OpenSpeakerNode> node, std::string program_name,
                                                    SpeakerNotice notice) {
  return std::make_unique<PcSpeakerToneDevice>(std::move(clock), std::move(node), std::move(program_name),
                                               std::move(notice));
}

bool SpeakerAskedFor(const std::optional<std::string>& setting, const SpeakerNotice& notice) {
  if (!setting || setting->empty()) return false;
  if (*setting == "speaker") return true;
  notice("TARVOL_AUDIO takes speaker, not '" + ShownText(*setting) + "'; playing through the audio device");
  return false;
}

std::unique_ptr<ToneDevice> OpenPcSpeakerToneDevice(const std::string& program_name, const SpeakerNotice& notice) {
  SpeakerOpening opening = OpenSpeaker();
  switch (opening.outcome) {
    case SpeakerOpening::Outcome::kOpened:
      return MakePcSpeakerToneDevice(OpenSpeakerTickClock(), std::move(opening.node), program_name, notice);
    case SpeakerOpening::Outcome::kNotThere:
      notice(program_name + ": no PC speaker: the pcspkr driver is not loaded");
      return nullptr;
    case SpeakerOpening::Outcome::kNotPermitted:
      notice(program_name + ": the PC speaker (" + opening.path +
             ") is not open to you: the tarvol package's udev rule gives it to the user at the desk, from the next "
             "login or once the driver is loaded again (sudo modprobe -r pcspkr; sudo modprobe pcspkr)");
      return nullptr;
    case SpeakerOpening::Outcome::kFailed:
      notice(program_name + ": the PC speaker (" + opening.path + ") cannot be opened: " + opening.error);
      return nullptr;
  }
  return nullptr;
}

}  // namespace tarvol::platform
