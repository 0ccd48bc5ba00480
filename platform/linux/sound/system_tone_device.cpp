#include "platform/linux/sound/system_tone_device.h"

#include <SDL.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/linux/process/monotonic_time.h"
#include "platform/linux/process/thread_signals.h"
#include "platform/linux/sound/audio_route.h"
#include "platform/linux/sound/device_pace.h"
#include "platform/linux/sound/quiet_audio_libraries.h"
#include "platform/linux/sound/silent_tone_device.h"
#include "platform/linux/sound/sound_server_probe.h"
#include "platform/linux/sound/sound_server_stream.h"
#include "platform/linux/sound/tick_lock.h"
#include "platform/sound/band_limited_square.h"
#include "platform/sound/shown_text.h"
#include "platform/sound/tone_time.h"
#include "platform/sound/tone_timeline.h"

namespace tarvol::platform {

namespace {

// The block of SDL's devices (the stream straight to the sound server keeps
// its own lead): about 85 ms at 48000 Hz. Measured through a real
// sound server resampling to 44100 Hz on a machine kept busy (a build with
// twice as many jobs as cores, a busy loop per core, a large file being
// written), minutes at a time: 512 frames dropped out some 65 times a
// minute, 2048 about once a minute, 4096 twice in nine minutes; a key still
// silences the sound within one tone and 50 ms, which larger blocks would
// not. The audio thread at real-time priority and the tick lock's priority
// inheritance are part of that.
constexpr int kBlockFrames = 4096;
// SDL's disk driver keeps the blocks it always had: tests pace it by
// milliseconds a block.
constexpr int kDiskBlockFrames = 512;
// SDL's PipeWire driver keeps several blocks queued on the server, and SDL
// has no way to drop them: with blocks of 4096 a key was heard 0.35 s late.
// Blocks of 1024 keep what is queued within the cut's bound. So does SDL's
// ALSA driver where ALSA's default device is its plugin for a sound server
// (the usual desktop): the plugin holds four blocks, and the server more
// behind them; with blocks of 4096 a key was heard 0.7 s late.
constexpr int kShortBlockFrames = 1024;
// A wait on the device looks at the device's health at least this often.
constexpr long kWaitSliceNanoseconds = 200'000'000;
// A device whose callback has not come for this long has stopped: the
// silent clock takes over and catches up the ticks missed meanwhile. Once
// it plays, every device asks again well within it (the longest block is
// 85 ms, the server's stream refills every 20 ms), and a pause this long is
// heard anyway. Its second request may take longer: a sound server's null
// output waits out its old latency of some two seconds before it takes up
// the stream's; until then the device has this long.
constexpr std::int64_t kStallNanoseconds = 800'000'000;
constexpr std::int64_t kStartStallNanoseconds = 5'000'000'000;
// A callback this long after the one before waited for its sound to play; a
// burst's come within a millisecond.
constexpr std::int64_t kPacedCallbackNanoseconds = 5'000'000;
// How long the sound server may take to answer, when asked whether it can
// play and when the stream to it opens, before we play without it: a server
// on a busy machine answers in milliseconds; one that was stopped never does,
// and the melody waits for this long before it starts.
constexpr std::chrono::milliseconds kAnswerLimit{800};

// Real-time priority of the audio thread: that of a sound server's own
// threads, so that it never holds them up.
constexpr int kAudioThreadPriority = 5;

// The audio thread at real-time priority, where the system grants it (root,
// or a real-time limit for the user): a busy machine then cannot keep the
// callback waiting. SDL asks for a high ordinary priority only. Where it is
// not granted, the thread stays as SDL set it.
void RaiseToRealTime() {
  sched_param priority{};
  priority.sched_priority = kAudioThreadPriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
}

int BlockFramesFor(const char* driver_or_null) {
  const std::string_view driver = driver_or_null != nullptr ? driver_or_null : "";
  if (driver == "disk") return kDiskBlockFrames;
  if (driver == "pipewire" || driver == "alsa") return kShortBlockFrames;
  return kBlockFrames;
}

// The audio device: opens it, runs the ticks in its callback, cuts what it
// holds ahead, and falls back to the silent clock when it fails. Once fallen
// back, every operation is the silent clock's.
class SystemToneDevice final : public ToneDevice {
 public:
  SystemToneDevice(SystemToneOptions options, AudioOutputChoice choice)
      : options_(std::move(options)),
        choice_(std::move(choice)),
        synthesis_(ToneTimeScale(kToneSampleRate), choice_.sound.level),
        timeline_(std::make_unique<ToneTimeline>(ToneTimeScale(kToneSampleRate), &synthesis_, choice_.sound.voice)) {
    if (!options_.notice) {
      options_.notice = [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
      };
    }
  }

  ~SystemToneDevice() override {
    if (HasAudio()) CloseAudio();
  }

  SystemToneDevice(const SystemToneDevice&) = delete;
  SystemToneDevice& operator=(const SystemToneDevice&) = delete;

  // Opens the device the settings lead to and starts it; false with the
  // reason when there is none (an empty one: a driver that plays nothing was
  // asked for).
  bool Open(Environment& environment, std::string* why) {
    const QuietStandardError quiet;
    // SDL's threads (the audio thread, its backend's) inherit this mask.
    const HeldSignals held;
    AudioSettings settings = ReadAudioSettings(environment);
    settings.device_named = !choice_.device_name.empty();
    const SoundServerState server = TriesSoundServer(settings) ? ProbeSoundServer(kAnswerLimit)
                                                               : SoundServerState::kNotThere;
    const AudioRouteChoice route = ChooseAudioRoute(settings, server);
    switch (route.route) {
      case AudioRoute::kSilence: *why = route.why; return false;
      case AudioRoute::kServerStream:
        // Straight to the server, for its deep buffer and the cut. Should that
        // fail after all, SDL tries the server its own way, then the others.
        if (OpenServerStream(why)) return true;
        break;
      case AudioRoute::kAudioLibrary: break;
    }
    return OpenAudioLibraryDevice(why);
  }

  // The silent clock goes on in the device's place from the current stream
  // time, which was due at `due_at` (CLOCK_MONOTONIC nanoseconds): the tick
  // the device would have run next is the clock's first. Program thread,
  // tick not held, the device no longer running ticks.
  void FallBack(std::int64_t due_at) {
    silent_ = std::make_unique<SilentToneDevice>(std::move(timeline_), due_at);
    silent_->Start();
  }

  void Notice(std::string_view what) { options_.notice(options_.program_name + ": " + std::string(what)); }

  void SetSpeakerMode() override { silent_ ? silent_->SetSpeakerMode() : timeline_->SetSpeakerMode(); }
  void SetSpeakerDivisor(std::uint16_t divisor) override {
    silent_ ? silent_->SetSpeakerDivisor(divisor) : timeline_->SetSpeakerDivisor(divisor);
  }
  void SetSpeakerGate(bool open) override { silent_ ? silent_->SetSpeakerGate(open) : timeline_->SetSpeakerGate(open); }
  void StartTick(ToneTickHandler& handler) override {
    silent_ ? silent_->StartTick(handler) : timeline_->StartTick(handler);
  }
  void StopTick() override { silent_ ? silent_->StopTick() : timeline_->StopTick(); }
  void HoldTick() override { silent_ ? silent_->HoldTick() : tick_lock_.lock(); }
  void ReleaseTick() override { silent_ ? silent_->ReleaseTick() : tick_lock_.unlock(); }

  // Only the stream to the sound server can drop what it holds; SDL's
  // devices keep their blocks, which are short for that.
  void CutSound() override {
    if (silent_ || !stream_) return;
    stream_->Cut();
    // The device's pace is judged afresh from here: what was dropped was
    // taken without being played.
    const std::lock_guard<TickLock> held(tick_lock_);
    pace_ = DevicePace(kToneSampleRate);
  }

  void WaitUntil(const std::function<bool()>& ready) override {
    for (;;) {
      if (!silent_) LookAtTheDevice();
      if (silent_) return silent_->WaitUntil(ready);
      {
        const std::lock_guard<TickLock> held(tick_lock_);
        if (ready()) return;
      }
      wakeup_.Wait(kWaitSliceNanoseconds);
    }
  }

  void Notify() override { silent_ ? silent_->Notify() : wakeup_.Post(); }

  std::uint64_t Now() override { return silent_ ? silent_->Now() : now_cycles_.load(std::memory_order_acquire); }

 private:
  static void SDLCALL AudioCallback(void* self, Uint8* stream, int bytes) {
    static_cast<SystemToneDevice*>(self)->FillBuffer(reinterpret_cast<float*>(stream),
                                                     static_cast<std::size_t>(bytes) / sizeof(float));
  }

  bool HasAudio() const { return audio_ != 0 || stream_ != nullptr; }

  bool OpenServerStream(std::string* why) {
    pace_checked_ = true;
    last_callback_.store(MonotonicNanoseconds(), std::memory_order_release);
    stream_ = SoundServerStream::Open(
        options_.program_name, kToneSampleRate, [this](float* out, std::size_t frames) { FillBuffer(out, frames); },
        static_cast<int>(kAnswerLimit.count()), why);
    return stream_ != nullptr;
  }

  bool OpenAudioLibraryDevice(std::string* why) {
    if (!StartAudioLibrary(options_.program_name, why)) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kToneSampleRate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = static_cast<Uint16>(BlockFramesFor(SDL_GetCurrentAudioDriver()));
    wanted.callback = &SystemToneDevice::AudioCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    const char* name = choice_.device_name.empty() ? nullptr : choice_.device_name.c_str();
    audio_ = SDL_OpenAudioDevice(name, 0, &wanted, &obtained, 0);
    if (audio_ == 0) {
      *why = ShownText(SDL_GetError());  // it may quote AUDIODEV
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    const char* current = SDL_GetCurrentAudioDriver();
    const std::string_view driver = current != nullptr ? current : "";
    if (driver == "dummy") {
      // It plays nothing and sleeps in whole milliseconds, a few percent
      // fast: the silent clock does the same, at the right pace.
      CloseAudio();
      *why = "";
      return false;
    }
    // SDL's disk driver is a capture tool, run faster or slower than real
    // time on purpose: its pace is left as it is.
    pace_checked_ = driver != "disk";
    last_callback_.store(MonotonicNanoseconds(), std::memory_order_release);
    SDL_PauseAudioDevice(audio_, 0);
    return true;
  }

  // The audio thread.
  void FillBuffer(float* out, std::size_t count) {
    if (!priority_raised_) {
      priority_raised_ = true;
      // Not the disk driver's: run flat out, it would take a processor.
      if (pace_checked_) RaiseToRealTime();
    }
    const std::lock_guard<TickLock> held(tick_lock_);
    if (abandoned_) {
      std::fill_n(out, count, 0.0f);
      return;
    }
    while (count > 0) {
      const std::size_t n = std::min(count, BandLimitedSquare::kMaxBlock);
      timeline_->Render(out, n);
      out += n;
      count -= n;
    }
    now_cycles_.store(timeline_->NowInCycles(), std::memory_order_release);
    const std::int64_t now = MonotonicNanoseconds();
    const std::int64_t waited = now - last_callback_.exchange(now, std::memory_order_acq_rel);
    if (waited >= kPacedCallbackNanoseconds && callbacks_.load(std::memory_order_relaxed) < 2) {
      callbacks_.fetch_add(1, std::memory_order_release);
    }
    if (pace_checked_ && pace_.Consumed(now, timeline_->Emitted()) != DevicePace::Verdict::kKeepsTime) {
      // No more ticks here: the silent clock takes over at the next look.
      abandoned_ = true;
      off_pace_.store(true, std::memory_order_release);
      wakeup_.Post();
    }
  }

  // Between two waits' looks: whether the device still plays, and at the
  // pace of real time. If not, the silent clock takes over.
  void LookAtTheDevice() {
    if (!HasAudio()) return;
    const std::int64_t now = MonotonicNanoseconds();
    const std::int64_t last_callback = last_callback_.load(std::memory_order_acquire);
    if (stream_ ? stream_->Gone() : SDL_GetAudioDeviceStatus(audio_) == SDL_AUDIO_STOPPED) {
      FallBackToSilence("the audio device went away; playing on without sound");
    } else if (off_pace_.load(std::memory_order_acquire)) {
      FallBackToSilence("the audio device does not keep time; playing on without sound");
    } else if (now - last_callback >
               (callbacks_.load(std::memory_order_acquire) >= 2 ? kStallNanoseconds : kStartStallNanoseconds)) {
      // A device that hangs is not closed: closing would wait for it. Paused,
      // it calls back no more. What it was last given was due when it asked
      // for it: the silent clock catches up from there.
      Abandon();
      if (stream_) {
        stream_.reset();  // never waits for the server
      } else {
        SDL_PauseAudioDevice(audio_, 1);
        audio_ = 0;
      }
      FallBack(last_callback);
      Notice("the audio device stopped; playing on without sound");
    }
  }

  // The device took its samples up to now, when it is closed (closing takes
  // a while): the silent clock goes on from there.
  void FallBackToSilence(std::string_view why) {
    Abandon();
    CloseAudio();
    FallBack(MonotonicNanoseconds());
    Notice(why);
  }

  // From now on the callback writes silence and runs no tick.
  void Abandon() {
    const std::lock_guard<TickLock> held(tick_lock_);
    abandoned_ = true;
  }

  void CloseAudio() {
    const QuietStandardError quiet;
    if (stream_) {
      stream_.reset();
      return;
    }
    SDL_CloseAudioDevice(audio_);
    audio_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  SystemToneOptions options_;
  AudioOutputChoice choice_;
  BandLimitedSquare synthesis_;
  // The device's ticks and samples; handed to the silent clock when it
  // takes over.
  std::unique_ptr<ToneTimeline> timeline_;
  Wakeup wakeup_;
  std::atomic<std::uint64_t> now_cycles_{0};
  // Held by the audio callback while it runs the ticks, and by the program's
  // thread between HoldTick and ReleaseTick.
  TickLock tick_lock_;

  // The audio device: a stream straight to the sound server, or SDL's
  // device; neither once the silent clock plays instead.
  std::unique_ptr<SoundServerStream> stream_;
  SDL_AudioDeviceID audio_ = 0;
  bool abandoned_ = false;  // under the tick lock: the callback only writes silence
  bool pace_checked_ = false;
  // The callback's own.
  bool priority_raised_ = false;
  DevicePace pace_{kToneSampleRate};
  std::atomic<bool> off_pace_{false};
  // When the callback last ran (or the device was started), and how often
  // it ran after waiting for its sound to play, counted up to 2: the device
  // plays in steps from its second such call. The calls of a burst that
  // fills its buffer as it starts do not count: the wait after that burst is
  // still the start.
  std::atomic<std::int64_t> last_callback_{0};
  std::atomic<int> callbacks_{0};

  // Set once, on the program's thread, before the clock's thread starts.
  std::unique_ptr<SilentToneDevice> silent_;
};

}  // namespace

std::unique_ptr<ToneDevice> OpenSystemToneDevice(Environment& environment, SystemToneOptions options,
                                                 AudioOutputChoice choice) {
  auto device = std::make_unique<SystemToneDevice>(std::move(options), std::move(choice));
  std::string why;
  if (!device->Open(environment, &why)) {
    device->FallBack(MonotonicNanoseconds());
    // An empty reason: a driver that plays nothing was asked for.
    if (!why.empty()) device->Notice("no audio device (" + why + "); playing without sound");
  }
  return device;
}

std::vector<std::string> AudioOutputNames(Environment& environment, const std::string& application_name) {
  const QuietStandardError quiet;
  std::vector<std::string> names;
  const AudioSettings settings = ReadAudioSettings(environment);
  if (TriesSoundServer(settings)) {
    // SDL would crash on the one and wait without end on the other.
    const SoundServerState server = ProbeSoundServer(kAnswerLimit);
    if (server == SoundServerState::kNoOutput || server == SoundServerState::kNoAnswer) return names;
  }
  std::string why;
  if (!StartAudioLibrary(application_name, &why)) return names;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return names;
}

std::unique_ptr<ToneDevice> OpenSilentToneDevice() {
  auto device = std::make_unique<SilentToneDevice>();
  device->Start();
  return device;
}

}  // namespace tarvol::platform
