#include "platform/linux/system_tone_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/band_limited_square.h"
#include "platform/linux/device_pace.h"
#include "platform/linux/sound_server_probe.h"
#include "platform/linux/sound_server_stream.h"
#include "platform/linux/thread_signals.h"
#include "platform/tone_time.h"
#include "platform/tone_timeline.h"

namespace tarvol::platform {

namespace {

// The block of SDL's devices (the stream straight to the sound server keeps
// its own lead): about 85 ms at 48000 Hz. Measured through a real
// sound server resampling to 44100 Hz on a machine kept busy (a build with
// twice as many jobs as cores, a busy loop per core, a large file being
// written), minutes at a time: 512 frames dropped out some 65 times a
// minute, 2048 about once a minute, 4096 twice in nine minutes; a key still
// silences the sound within one tone and 50 ms, which larger blocks would
// not. The audio thread at real-time
// priority and the tick lock's priority inheritance are part of that.
constexpr int kBlockFrames = 4096;
constexpr int kDiskBlockFrames = 512;
// The silent clock's step: about 10.7 ms, so that its ticks come close to
// their times.
constexpr int kSilentBlockFrames = 512;
// A wait on the device looks at the device's health at least this often.
constexpr long kWaitSliceNanoseconds = 200'000'000;
// A device whose callback has not come for this long has stopped. A sound
// server may take two seconds for its second request.
constexpr std::int64_t kStallNanoseconds = 5'000'000'000;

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

// Real-time priority of the audio thread: that of a sound server's own
// threads, so that it never holds them up.
constexpr int kAudioThreadPriority = 5;

// How long the sound server may take to answer before we play without it:
// long enough for a server on a busy machine, short enough for a user to wait.
constexpr std::chrono::milliseconds kProbeLimit{5000};

bool NamesSoundServer(std::string_view driver) {
  return driver.size() >= 5 && strncasecmp(driver.data(), "pulse", 5) == 0;
}

// Whether SDL would try the PulseAudio-protocol server: it does first of all
// unless SDL_AUDIODRIVER names the drivers to try and that one is not among
// them.
bool TriesSoundServer() {
  const char* drivers = std::getenv("SDL_AUDIODRIVER");
  if (drivers == nullptr || drivers[0] == '\0') return true;
  std::string_view list(drivers);
  while (!list.empty()) {
    const std::string_view name = list.substr(0, list.find(','));
    if (NamesSoundServer(name)) return true;
    list.remove_prefix(std::min(list.size(), name.size() + 1));
  }
  return false;
}

// Whether the sound server is the first thing SDL would try: then the
// stream goes to it directly.
bool TriesSoundServerFirst() {
  const char* drivers = std::getenv("SDL_AUDIODRIVER");
  if (drivers == nullptr || drivers[0] == '\0') return true;
  const std::string_view list(drivers);
  return NamesSoundServer(list.substr(0, list.find(',')));
}

// Asks the sound server, when SDL would try it, whether it is there to play
// on; false with the reason when it answers that it cannot play, or does not
// answer.
bool AskSoundServer(SoundServerState* state, std::string* why) {
  *state = TriesSoundServer() ? ProbeSoundServer(kProbeLimit) : SoundServerState::kNotThere;
  switch (*state) {
    case SoundServerState::kNoOutput:
      *why = "the sound server has no output";
      return false;
    case SoundServerState::kNoAnswer:
      *why = "the sound server does not answer";
      return false;
    case SoundServerState::kNotThere:
    case SoundServerState::kHasOutput:
      break;
  }
  return true;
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
// with standard error quiet, after AskSoundServer.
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

// The audio thread at real-time priority, where the system grants it (root,
// or a real-time limit for the user): a busy machine then cannot keep the
// callback waiting. SDL asks for a high ordinary priority only. Where it is
// not granted, the thread stays as SDL set it.
void RaiseToRealTime() {
  sched_param priority{};
  priority.sched_priority = kAudioThreadPriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
}

// The lock between the program's thread and the tick context. It inherits
// priority: the audio thread may run at real-time priority while the program's
// thread runs at an ordinary one, and a busy machine can preempt the program's
// thread while it holds the tick for its few memory writes. Without
// inheritance the audio callback would then wait for as long as the machine
// keeps the program's thread off the processor, and the sound drop out; with
// it the holder runs at once at the waiter's priority, and lets go.
class TickLock {
 public:
  TickLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~TickLock() { pthread_mutex_destroy(&mutex_); }
  TickLock(const TickLock&) = delete;
  TickLock& operator=(const TickLock&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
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
    if (HasAudio()) CloseAudio();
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
    SoundServerState server;
    if (!AskSoundServer(&server, why)) return false;
    if (server == SoundServerState::kHasOutput && choice_.device_name.empty() && TriesSoundServerFirst()) {
      // Straight to the server, for its deep buffer and the cut. Should that
      // fail after all, SDL tries the server its own way, then the others.
      pace_checked_ = true;
      last_callback_.store(MonotonicNanoseconds(), std::memory_order_release);
      stream_ = SoundServerStream::Open(
          options_.program_name, kToneSampleRate, [this](float* out, std::size_t frames) { FillBuffer(out, frames); },
          static_cast<int>(kProbeLimit.count()), why);
      if (stream_) return true;
    }
    if (!InitAudio(options_.program_name, why)) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kToneSampleRate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    // SDL's disk driver keeps the blocks it always had: tests pace it by
    // milliseconds a block.
    wanted.samples = std::string_view(SDL_GetCurrentAudioDriver()) == "disk" ? kDiskBlockFrames : kBlockFrames;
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
    const std::string_view driver = SDL_GetCurrentAudioDriver();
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
  void StopTick() override {
    // From the program's thread, a stop while tones sound is meant at once:
    // what the device holds beyond this moment goes too, once the tick is
    // let go. From a tick it is the tones running out, heard at their time.
    if (timeline_.TickRunning() && !timeline_.InTick()) cut_pending_ = true;
    timeline_.StopTick();
  }

  void HoldTick() override { tick_lock_.lock(); }
  void ReleaseTick() override {
    tick_lock_.unlock();
    if (std::exchange(cut_pending_, false) && stream_) Cut();
  }

  void WaitUntil(const std::function<bool()>& ready) override {
    for (;;) {
      if (HasAudio()) LookAtTheDevice();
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

  bool HasAudio() const { return audio_ != 0 || stream_ != nullptr; }

  // Drops the sound the server holds ahead. The device's pace is judged
  // afresh from here: what was dropped was taken without being played.
  void Cut() {
    stream_->Cut();
    std::lock_guard<TickLock> held(tick_lock_);
    pace_ = DevicePace(kToneSampleRate);
  }

  // The audio thread.
  void FillBuffer(float* out, std::size_t count) {
    if (!priority_raised_) {
      priority_raised_ = true;
      // Not the disk driver's: run flat out, it would take a processor.
      if (pace_checked_) RaiseToRealTime();
    }
    std::lock_guard<TickLock> held(tick_lock_);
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
    const std::int64_t now = MonotonicNanoseconds();
    last_callback_.store(now, std::memory_order_release);
    if (pace_checked_ && pace_.Consumed(now, timeline_.Emitted()) != DevicePace::Verdict::kKeepsTime) {
      // No more ticks here: the silent clock takes over at the next look.
      abandoned_ = true;
      off_pace_.store(true, std::memory_order_release);
      wakeup_.Post();
    }
  }

  void RunSilentClock() {
    std::uint64_t frames = timeline_.Emitted();
    while (!silent_stop_.load(std::memory_order_acquire)) {
      std::int64_t deadline = silent_start_ + FramesToNanoseconds(frames + kSilentBlockFrames);
      // After a long stall (a suspended machine) go on from now, not in a burst.
      const std::int64_t now = MonotonicNanoseconds();
      if (now - deadline > 200'000'000) {
        silent_start_ += now - deadline;
        deadline = now;
      }
      const timespec wake = ToTimespec(deadline);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
      }
      std::lock_guard<TickLock> held(tick_lock_);
      timeline_.Render(nullptr, kSilentBlockFrames);
      now_cycles_.store(timeline_.NowInCycles(), std::memory_order_release);
      frames += kSilentBlockFrames;
    }
  }

  void StopSilentClock() {
    if (!silent_.joinable()) return;
    silent_stop_.store(true, std::memory_order_release);
    silent_.join();
  }

  // Between two waits' looks: whether the device still plays, and at the
  // pace of real time. If not, the silent clock goes on from the stream's
  // current time: the tick the device would have run next is the clock's
  // first, so no tone is lost or heard twice.
  void LookAtTheDevice() {
    if (stream_ ? stream_->Gone() : SDL_GetAudioDeviceStatus(audio_) == SDL_AUDIO_STOPPED) {
      FallBackToSilence("the audio device went away; playing on without sound");
    } else if (off_pace_.load(std::memory_order_acquire)) {
      FallBackToSilence("the audio device does not keep time; playing on without sound");
    } else if (MonotonicNanoseconds() - last_callback_.load(std::memory_order_acquire) > kStallNanoseconds) {
      // A device that hangs is not closed: closing would wait for it. Paused,
      // it calls back no more.
      Abandon();
      if (stream_) {
        stream_.reset();  // never waits for the server
      } else {
        SDL_PauseAudioDevice(audio_, 1);
        audio_ = 0;
      }
      StartSilentClock();
      Notice("the audio device stopped; playing on without sound");
    }
  }

  void FallBackToSilence(std::string_view why) {
    Abandon();
    CloseAudio();
    StartSilentClock();
    Notice(why);
  }

  // From now on the callback writes silence and runs no tick.
  void Abandon() {
    std::lock_guard<TickLock> held(tick_lock_);
    abandoned_ = true;
  }

  void CloseAudio() {
    QuietStandardError quiet;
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
  ToneTimeline timeline_;
  Wakeup wakeup_;
  std::atomic<std::uint64_t> now_cycles_{0};
  // Held by whichever context runs the ticks (the audio callback, the silent
  // clock) while it runs them, and by the program's thread between HoldTick
  // and ReleaseTick.
  TickLock tick_lock_;

  // The audio device: a stream straight to the sound server, or SDL's
  // device; neither once the silent clock plays instead.
  std::unique_ptr<SoundServerStream> stream_;
  SDL_AudioDeviceID audio_ = 0;
  // The program's thread's own: a StopTick of its own waits to be cut.
  bool cut_pending_ = false;
  bool abandoned_ = false;  // under the tick lock: the callback only writes silence
  bool pace_checked_ = false;
  // The callback's own.
  bool priority_raised_ = false;
  DevicePace pace_{kToneSampleRate};
  std::atomic<bool> off_pace_{false};
  // When the callback last ran (or the device was started).
  std::atomic<std::int64_t> last_callback_{0};

  std::thread silent_;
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
    // An empty reason: a driver that plays nothing was asked for.
    if (!why.empty()) device->Notice("no audio device (" + why + "); playing without sound");
  }
  return device;
}

std::vector<std::string> AudioOutputNames() {
  QuietStandardError quiet;
  std::vector<std::string> names;
  std::string why;
  SoundServerState server;
  if (!AskSoundServer(&server, &why) || !InitAudio("melodrift", &why)) return names;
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
