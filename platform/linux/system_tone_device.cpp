#include "platform/linux/system_tone_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/band_limited_square.h"
#include "platform/linux/thread_signals.h"
#include "platform/tone_time.h"
#include "platform/tone_timeline.h"

namespace tarvol::platform {

namespace {

constexpr int kBlockFrames = 512;  // about 10.7 ms at 48000 Hz
// A wait on the device looks at the device's health at least this often.
constexpr long kWaitSliceNanoseconds = 200'000'000;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

timespec ToTimespec(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

// Exact: no rounding error builds up however long the clock runs.
std::int64_t FramesToNanoseconds(std::uint64_t frames) {
  return static_cast<std::int64_t>(frames / kToneSampleRate * 1'000'000'000 +
                                   frames % kToneSampleRate * 1'000'000'000 / kToneSampleRate);
}

// While alive, whatever is written to standard error goes to /dev/null:
// the audio libraries print there while they look for a device.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

void IgnoreSdlLog(void*, int, SDL_LogPriority, const char*) {}

extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Keeps the audio libraries quiet for the rest of the run: SDL's own log
// (its disk driver warns on every open) and libasound's error printer, which
// SDL loads at run time and which prints from the audio thread too.
void SilenceAudioLibraries() {
  SDL_LogSetOutputFunction(IgnoreSdlLog, nullptr);
  if (void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD)) {
    using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(ErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
      set(IgnoreAlsaError);
    }
    dlclose(alsa);
  }
}

// Starts SDL's audio, quietly; false with the reason when it cannot. Call
// with standard error quiet.
bool InitAudio(const std::string& program_name, std::string* why) {
  // SDL must not take SIGINT and SIGTERM: the program handles them itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, program_name.c_str());
  SDL_LogSetOutputFunction(IgnoreSdlLog, nullptr);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *why = SDL_GetError();
    return false;
  }
  SilenceAudioLibraries();
  return true;
}

// A count of wake-ups: Post never blocks (the audio callback may call it),
// Wait sleeps until one is there or the slice has passed.
class Wakeup {
 public:
  Wakeup() { sem_init(&semaphore_, 0, 0); }
  ~Wakeup() { sem_destroy(&semaphore_); }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void Post() { sem_post(&semaphore_); }
  void Wait(long nanoseconds) {
    const timespec deadline = ToTimespec(MonotonicNanoseconds() + nanoseconds);
    while (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline) == -1 && errno == EINTR) {
    }
  }

 private:
  sem_t semaphore_;
};

class SystemToneDevice final : public ToneDevice {
 public:
  SystemToneDevice(SystemToneOptions options, AudioOutputChoice choice)
      : options_(std::move(options)),
        choice_(std::move(choice)),
        synthesis_(ToneTimeScale(kToneSampleRate), choice_.sound.level),
        timeline_(ToneTimeScale(kToneSampleRate), &synthesis_, choice_.sound.voice) {
    if (!options_.notice) {
      options_.notice = [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
      };
    }
  }

  ~SystemToneDevice() override {
    if (audio_ != 0) CloseAudio();
    StopSilentClock();
  }

  SystemToneDevice(const SystemToneDevice&) = delete;
  SystemToneDevice& operator=(const SystemToneDevice&) = delete;

  // Opens the default audio device and starts it; false with the reason when
  // there is none.
  bool OpenAudio(std::string* why) {
    QuietStandardError quiet;
    // SDL's threads (the audio thread, its backend's) inherit this mask.
    const HeldSignals held;
    if (!InitAudio(options_.program_name, why)) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kToneSampleRate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = kBlockFrames;
    wanted.callback = &SystemToneDevice::AudioCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    const char* name = choice_.device_name.empty() ? nullptr : choice_.device_name.c_str();
    audio_ = SDL_OpenAudioDevice(name, 0, &wanted, &obtained, 0);
    if (audio_ == 0) {
      *why = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    SDL_PauseAudioDevice(audio_, 0);
    return true;
  }

  // The silent clock takes over from the current stream time on.
  void StartSilentClock() {
    timeline_.DropSynthesis();
    silent_start_ = MonotonicNanoseconds() - FramesToNanoseconds(timeline_.Emitted());
    silent_stop_ = false;
    silent_ = StartThread([this] { RunSilentClock(); });
  }

  void Notice(std::string_view what) { options_.notice(options_.program_name + ": " + std::string(what)); }

  void SetSpeakerMode() override { timeline_.SetSpeakerMode(); }
  void SetSpeakerDivisor(std::uint16_t divisor) override { timeline_.SetSpeakerDivisor(divisor); }
  void SetSpeakerGate(bool open) override { timeline_.SetSpeakerGate(open); }
  void StartTick(ToneTickHandler& handler) override { timeline_.StartTick(handler); }
  void StopTick() override { timeline_.StopTick(); }

  void HoldTick() override {
    if (audio_ != 0) {
      SDL_LockAudioDevice(audio_);
    } else {
      silent_mutex_.lock();
    }
  }

  void ReleaseTick() override {
    if (audio_ != 0) {
      SDL_UnlockAudioDevice(audio_);
    } else {
      silent_mutex_.unlock();
    }
  }

  void WaitUntil(const std::function<bool()>& ready) override {
    for (;;) {
      // A device that went away plays nothing and may stop calling back.
      if (audio_ != 0 && SDL_GetAudioDeviceStatus(audio_) == SDL_AUDIO_STOPPED) FallBackToSilence();
      HoldTick();
      const bool done = ready();
      ReleaseTick();
      if (done) return;
      wakeup_.Wait(kWaitSliceNanoseconds);
    }
  }

  void Notify() override { wakeup_.Post(); }

  std::uint64_t Now() override { return now_cycles_.load(std::memory_order_acquire); }

 private:
  static void SDLCALL AudioCallback(void* self, Uint8* stream, int bytes) {
    static_cast<SystemToneDevice*>(self)->FillBuffer(reinterpret_cast<float*>(stream),
                                                     static_cast<std::size_t>(bytes) / sizeof(float));
  }

  // The audio thread, with the tick held by SDL's device lock.
  void FillBuffer(float* out, std::size_t count) {
    if (abandoned_) {
      std::fill_n(out, count, 0.0f);
      return;
    }
    while (count > 0) {
      const std::size_t n = std::min(count, BandLimitedSquare::kMaxBlock);
      timeline_.Render(out, n);
      out += n;
      count -= n;
    }
    now_cycles_.store(timeline_.NowInCycles(), std::memory_order_release);
  }

  void RunSilentClock() {
    std::uint64_t frames = timeline_.Emitted();
    while (!silent_stop_.load(std::memory_order_acquire)) {
      std::int64_t deadline = silent_start_ + FramesToNanoseconds(frames + kBlockFrames);
      // After a long stall (a suspended machine) go on from now, not in a burst.
      const std::int64_t now = MonotonicNanoseconds();
      if (now - deadline > 200'000'000) {
        silent_start_ += now - deadline;
        deadline = now;
      }
      const timespec wake = ToTimespec(deadline);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
      }
      std::lock_guard<std::mutex> held(silent_mutex_);
      timeline_.Render(nullptr, kBlockFrames);
      now_cycles_.store(timeline_.NowInCycles(), std::memory_order_release);
      frames += kBlockFrames;
    }
  }

  void StopSilentClock() {
    if (!silent_.joinable()) return;
    silent_stop_.store(true, std::memory_order_release);
    silent_.join();
  }

  void FallBackToSilence() {
    SDL_LockAudioDevice(audio_);
    abandoned_ = true;
    SDL_UnlockAudioDevice(audio_);
    CloseAudio();
    StartSilentClock();
    Notice("the audio device went away; playing on without sound");
  }

  void CloseAudio() {
    QuietStandardError quiet;
    SDL_CloseAudioDevice(audio_);
    audio_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  SystemToneOptions options_;
  AudioOutputChoice choice_;
  BandLimitedSquare synthesis_;
  ToneTimeline timeline_;
  Wakeup wakeup_;
  std::atomic<std::uint64_t> now_cycles_{0};

  // The audio device; 0 once the silent clock plays instead.
  SDL_AudioDeviceID audio_ = 0;
  bool abandoned_ = false;  // under the device lock: the callback only writes silence

  std::thread silent_;
  std::mutex silent_mutex_;
  std::atomic<bool> silent_stop_{false};
  std::int64_t silent_start_ = 0;  // CLOCK_MONOTONIC at stream time 0
};

}  // namespace

std::unique_ptr<ToneDevice> OpenSystemToneDevice(SystemToneOptions options) {
  return OpenSystemToneDevice(std::move(options), {});
}

std::unique_ptr<ToneDevice> OpenSystemToneDevice(SystemToneOptions options, AudioOutputChoice choice) {
  auto device = std::make_unique<SystemToneDevice>(std::move(options), std::move(choice));
  std::string why;
  if (!device->OpenAudio(&why)) {
    device->StartSilentClock();
    device->Notice("no audio device (" + why + "); playing without sound");
  }
  return device;
}

std::vector<std::string> AudioOutputNames() {
  QuietStandardError quiet;
  std::vector<std::string> names;
  std::string why;
  if (!InitAudio("melodrift", &why)) return names;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return names;
}

std::unique_ptr<ToneDevice> OpenSilentToneDevice() {
  SystemToneOptions options;
  options.notice = [](std::string_view) {};
  auto device = std::make_unique<SystemToneDevice>(std::move(options), AudioOutputChoice{});
  device->StartSilentClock();
  return device;
}

}  // namespace tarvol::platform
