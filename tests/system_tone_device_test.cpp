#include "platform/linux/system_tone_device.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/process_environment.h"
#include "platform/virtual_tone_device.h"
#include "services/tone_output.h"
#include "testing/child_process.h"

namespace tarvol::platform {
namespace {

// The process's own: the tests set the audio variables with setenv, on an
// environment cleared of the user's own audio settings. A capture that runs
// away (the audio thread writing far faster than real time) meets the size
// bound: the write fails, and the device counts as gone.
ProcessEnvironment environment;

class HermeticProcess : public ::testing::Environment {
 public:
  void SetUp() override {
    testing::MakeOwnEnvironmentHermetic();
    signal(SIGXFSZ, SIG_IGN);
    testing::LimitFileSize();
  }
};
[[maybe_unused]] ::testing::Environment* const kHermetic = ::testing::AddGlobalTestEnvironment(new HermeticProcess);

struct Request {
  Whole frequency;
  Single duration;  // clock ticks
};

constexpr double kSecondsPerTonePeriod = 2048.0 / 1193182.0;

double SecondsOf(const std::vector<Request>& requests) {
  double periods = 0;
  for (const Request& r : requests) periods += static_cast<double>(PlanTone(r.frequency, r.duration).length);
  return periods * kSecondsPerTonePeriod;
}

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A play that a device begins and the silent clock ends, on the wall clock.
// Once the silent clock has taken over it keeps the melody's pace: what is
// left of the play after the notice takes no longer than the whole melody,
// and a margin for a late last wake-up. Finding the device out and closing
// it takes what the machine gives: on a small machine beside other work,
// seconds (the melody waits meanwhile); that is bounded only loosely.
constexpr double kLateWakeUpSeconds = 2.0;
constexpr double kTakeOverSeconds = 30.0;

void ExpectTheSilentClockKeepsThePace(Clock::time_point start, Clock::time_point notice, Clock::time_point end,
                                      double melody_seconds) {
  EXPECT_LT(SecondsBetween(notice, end), melody_seconds + kLateWakeUpSeconds);
  EXPECT_LT(SecondsBetween(start, notice), kTakeOverSeconds) << "the silent clock took over late";
}

void Play(ToneDevice& device, const std::vector<Request>& requests) {
  ToneOutput output(device);
  ASSERT_EQ(output.StartUp(), 0);
  for (const Request& r : requests) output.PlayTone(r.frequency, r.duration);
  output.WaitUntilIdle();
  output.EndStep();
}

// Waits (bounded) until the device has played a few more blocks, so that the
// last step's tail has reached its output.
void LetTheTailOut(ToneDevice& device) {
  const std::uint64_t target = device.Now() + 4 * 512 * kSpeakerClockHz / kToneSampleRate;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (device.Now() < target) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the device's time stands still";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The samples the offline renderer makes of the requests, with the tail of
// the last step.
std::vector<float> RenderOffline(const std::vector<Request>& requests) {
  std::vector<float> samples;
  VirtualToneDevice device([&](std::span<const float> block) {
    samples.insert(samples.end(), block.begin(), block.end());
  });
  Play(device, requests);
  device.FinishSamples(device.SamplesWritten() + 4 * BandLimitedSquare::kMaxBlock);
  return samples;
}

std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::size_t FirstSound(const std::vector<float>& samples) {
  std::size_t k = 0;
  while (k < samples.size() && samples[k] == 0.0f) ++k;
  return k;
}

// The device's samples, from their first sound on, are the offline ones;
// only silence follows.
void ExpectSameSound(const std::vector<float>& device, const std::vector<float>& offline) {
  const std::size_t d = FirstSound(device), o = FirstSound(offline);
  ASSERT_LT(o, offline.size());
  std::size_t end = offline.size();
  while (offline[end - 1] == 0.0f) --end;
  const std::size_t length = end - o;
  ASSERT_GE(device.size(), d + length) << "the device's capture ends early";
  std::size_t differing = 0, first_difference = 0;
  for (std::size_t k = 0; k < length; ++k) {
    if (device[d + k] != offline[o + k] && differing++ == 0) first_difference = k;
  }
  EXPECT_EQ(differing, 0u) << "first at sample " << first_difference << " of the sound";
  for (std::size_t k = d + length; k < device.size(); ++k) ASSERT_EQ(device[k], 0.0f) << k;
}

class TemporaryFile {
 public:
  TemporaryFile() {
    char name[] = "/tmp/tarvol-tone-XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    path = name;
  }
  ~TemporaryFile() { std::remove(path.c_str()); }
  std::string Read() const {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string path;
};

// Standard error goes to a file while alive.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file.path.c_str(), O_WRONLY | O_TRUNC);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedStandardError() { Restore(); }
  std::string Text() {
    Restore();
    return file.Read();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  TemporaryFile file;
  int saved_ = -1;
};

void UseDiskDriver(const std::string& file, const char* delay) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  if (delay != nullptr) {
    setenv("SDL_DISKAUDIODELAY", delay, 1);
  } else {
    unsetenv("SDL_DISKAUDIODELAY");
  }
}

TEST(SystemToneDevice, DiskDriverAsFastAsItGoesPlaysTheOfflineSamples) {
  // Long tones (20 to 40 s each), so that the audio thread racing ahead of
  // real time (some 300 times) still leaves the program's thread tens of
  // milliseconds for each request, however busy the machine.
  const std::vector<Request> requests = {
      {440, 600}, {1760, 450}, {32767, 400}, {37, 500}, {2000, 400}, {110, 700}};
  TemporaryFile capture;
  UseDiskDriver(capture.path, "0");
  std::vector<std::string> notices;
  CapturedStandardError standard_error;
  {
    auto device = OpenSystemToneDevice(environment, {"tarvol", [&](std::string_view line) { notices.emplace_back(line); }});
    Play(*device, requests);
    LetTheTailOut(*device);
  }
  EXPECT_EQ(standard_error.Text(), "");  // the disk driver's own warnings are kept quiet
  EXPECT_TRUE(notices.empty());
  ExpectSameSound(ReadFloats(capture.path), RenderOffline(requests));
}

TEST(SystemToneDevice, DiskDriverAtItsOwnPacePlaysTheMelodyGapless) {
  // The first tones of song 1280, 165 tone periods each, back to back.
  std::vector<Request> requests;
  for (Whole frequency : {440, 494, 392, 587, 1175, 1175, 587, 587}) requests.push_back({frequency, 5});
  TemporaryFile capture;
  UseDiskDriver(capture.path, nullptr);
  {
    auto device = OpenSystemToneDevice(environment, {"tarvol", [](std::string_view line) { FAIL() << line; }});
    Play(*device, requests);
    LetTheTailOut(*device);
  }
  const std::vector<float> offline = RenderOffline(requests);
  ExpectSameSound(ReadFloats(capture.path), offline);
  // No silence between the tones: only the lead-in and the tail are still.
  const std::size_t first = FirstSound(offline);
  const std::size_t sound = static_cast<std::size_t>(SecondsOf(requests) * kToneSampleRate);
  std::size_t longest_still = 0, still = 0;
  for (std::size_t k = first; k < first + sound; ++k) {
    still = offline[k] == 0.0f ? still + 1 : 0;
    longest_still = std::max(longest_still, still);
  }
  EXPECT_LT(longest_still, 2u);
}

TEST(SystemToneDevice, WithoutAudioDeviceTheSilentClockKeepsThePaceAndSaysSoOnce) {
  // ALSA asked for a device that does not exist prints its complaints itself.
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  setenv("AUDIODEV", "tarvol-no-such-device", 1);
  CapturedStandardError standard_error;
  std::unique_ptr<ToneDevice> device = OpenSystemToneDevice(environment, {"tarvol2", {}});
  const std::string said = standard_error.Text();
  EXPECT_EQ(said.rfind("tarvol2: no audio device (", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
  EXPECT_EQ(said.back(), '\n');

  std::vector<Request> requests(12, Request{880, 1});  // 33 periods each
  const auto start = std::chrono::steady_clock::now();
  Play(*device, requests);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Never faster than real time; sleeping late by two seconds means trouble.
  EXPECT_GE(elapsed, SecondsOf(requests) - 0.011);  // the first tick may fall a block early
  EXPECT_LT(elapsed, SecondsOf(requests) + 2.0);
  unsetenv("AUDIODEV");
}

TEST(SystemToneDevice, DeviceThatGoesAwayIsReplacedByTheSilentClock) {
  // Writes to /dev/full fail: SDL's disk driver then reports its device lost.
  UseDiskDriver("/dev/full", nullptr);
  std::vector<std::string> notices;
  Clock::time_point noticed{};
  auto device = OpenSystemToneDevice(environment, {"tarvol", [&](std::string_view line) {
                                                     notices.emplace_back(line);
                                                     noticed = Clock::now();
                                                   }});
  EXPECT_TRUE(notices.empty());  // it opened
  std::vector<Request> requests(10, Request{523, 1});
  const auto start = Clock::now();
  Play(*device, requests);
  const auto end = Clock::now();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "tarvol: the audio device went away; playing on without sound");
  EXPECT_GE(SecondsBetween(start, end), SecondsOf(requests) - 0.1);  // the lost device played little
  ExpectTheSilentClockKeepsThePace(start, noticed, end, SecondsOf(requests));
}

}  // namespace
}  // namespace tarvol::platform

namespace tarvol::platform {
namespace {

// Devices that are no clock: the melody keeps its pace on the silent clock.
struct NoClock {
  const char* name;
  const char* driver;
  const char* device;   // AUDIODEV, or null
  const char* notice;   // the one line, or null for none
};

class DevicesThatAreNoClock : public ::testing::TestWithParam<NoClock> {};

TEST_P(DevicesThatAreNoClock, TheSilentClockKeepsThePace) {
  const NoClock& setup = GetParam();
  setenv("SDL_AUDIODRIVER", setup.driver, 1);
  if (setup.device != nullptr) setenv("AUDIODEV", setup.device, 1);
  std::vector<std::string> notices;
  Clock::time_point noticed{};
  auto device = OpenSystemToneDevice(environment, {"tarvol", [&](std::string_view line) {
                                                     notices.emplace_back(line);
                                                     noticed = Clock::now();
                                                   }});
  const std::vector<Request> requests(12, Request{880, 5});  // 165 periods each
  const auto start = Clock::now();
  Play(*device, requests);
  const auto end = Clock::now();
  unsetenv("AUDIODEV");
  if (setup.notice == nullptr) {
    EXPECT_TRUE(notices.empty()) << notices[0];
    noticed = start;  // the silent clock from the start
  } else {
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], setup.notice);
  }
  // The device may run ahead a little before it is found out; never far.
  EXPECT_GE(SecondsBetween(start, end), SecondsOf(requests) - 0.3);
  ExpectTheSilentClockKeepsThePace(start, noticed, end, SecondsOf(requests));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DevicesThatAreNoClock,
    ::testing::Values(
        // Swallows samples some 900 times faster than real time.
        NoClock{"AlsaNull", "alsa", "null", "tarvol: the audio device does not keep time; playing on without sound"},
        // Plays nothing, a few percent fast: the silent clock from the start.
        NoClock{"Dummy", "dummy", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvol::platform
