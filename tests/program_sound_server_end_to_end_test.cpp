// The first edition through a real sound server of the test's own, PulseAudio
// or PipeWire, whose null sink runs at the server's default rate (the stream
// is resampled on the way, as on most desktops): what the sink plays,
// recorded from its monitor, holds the melody's first tones exact and back to
// back, and a key silences it; the end of a song that fails silences it at
// once, too.

#include <signal.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program_runs.h"
#include "testing/pty_terminal.h"
#include "tests/sound_server.h"
#include "tests/tone_capture.h"

namespace tarvol::testing {
namespace {

constexpr double kToneSeconds = static_cast<double>(kToneCycles) / kClockHz;  // 0.28321 s

// A server, and the audio driver the program is told to use with it (empty:
// its own choice).
struct Route {
  std::string name;
  SoundServerKind kind;
  std::string driver;
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

std::vector<std::string> ClientEnvironment(const SoundServer& server, const Route& route) {
  std::vector<std::string> environment = server.ClientEnvironment();
  if (!route.driver.empty()) environment.push_back("SDL_AUDIODRIVER=" + route.driver);
  return environment;
}

// The last sample at which the wave still sounds, 0 when it never does.
std::size_t LastSound(const std::vector<float>& samples) {
  for (std::size_t i = samples.size(); i > 0; --i) {
    if (std::abs(samples[i - 1]) > 0.1f * kToneLevel) return i - 1;
  }
  return 0;
}

class ThroughSoundServer : public ::testing::TestWithParam<Route> {};

TEST_P(ThroughSoundServer, TheMelodyComesOutExactAndAKeySilencesIt) {
  const ScratchDirectory scratch;
  SoundServer server({.kind = GetParam().kind});
  MonitorRecording recording(server, scratch.File("monitor.s16"));
  PtyTerminal terminal({kTarvol}, {.environment = ClientEnvironment(server, GetParam())});
  // A dot is written while its tone sounds: at the twentieth the first
  // sixteen have been played out.
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 20; }, kLongWait))
      << terminal.Dump() << server.Log();
  const std::uint64_t at_key = recording.Samples();
  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  EXPECT_EQ(terminal.Output().find("audio"), std::string::npos) << "the device opened: no notice";
  // Half a second more of what the sink plays after the program has gone.
  ASSERT_TRUE(recording.WaitForSamples(recording.Samples() + recording.Rate() / 2));
  const std::vector<float> samples = recording.Finish();

  ASSERT_TRUE(ExpectFirstTonesExact(samples, recording.Rate()).has_value());
  // The key is seen at the walk's next step, within one tone, and the sound
  // stops there: what the server still holds is dropped. Silence after.
  const std::size_t last = LastSound(samples);
  ASSERT_GT(last, at_key) << "the sound ended before the key";
  const double after_key = static_cast<double>(last - at_key) / recording.Rate();
  RecordProperty("seconds_from_key_to_silence", std::to_string(after_key));
  EXPECT_LT(after_key, kToneSeconds + 0.12) << "seconds from the key to silence";
}

// Song 13116 ends in a run-time error at its 29th tone, while the 28th still
// sounds: the end cuts it off before the pause. However much sound the
// server held ahead, none of it is heard while the pause waits.
TEST_P(ThroughSoundServer, TheEndCutsTheSoundingToneOffBeforeThePause) {
  const ScratchDirectory scratch;
  SoundServer server({.kind = GetParam().kind});
  MonitorRecording recording(server, scratch.File("monitor.s16"));
  PtyTerminal terminal({kTarvol2}, {.environment = ClientEnvironment(server, GetParam())});
  ASSERT_TRUE(terminal.WaitForOutput(kQuestion, kLongWait)) << terminal.Dump();
  terminal.Type("13116\r");
  ASSERT_TRUE(terminal.WaitForOutput(kPause, kLongWait)) << terminal.Dump() << server.Log();
  const std::uint64_t at_pause = recording.Samples();
  ASSERT_TRUE(recording.WaitForSamples(at_pause + recording.Rate() / 2));
  EXPECT_EQ(PressKeysUntilExit(terminal), 0) << terminal.Dump();
  const std::vector<float> samples = recording.Finish();

  const std::size_t last = LastSound(samples);
  ASSERT_GT(last, 0u) << "no sound at all";
  // The pause's text comes just after the cut; the recorder lags the sink
  // by a little.
  EXPECT_LT(static_cast<double>(last) - static_cast<double>(at_pause), 0.08 * recording.Rate())
      << "samples of sound after the pause began";
}

INSTANTIATE_TEST_SUITE_P(Servers, ThroughSoundServer,
                         ::testing::Values(Route{"PulseAudio", SoundServerKind::kPulseAudio, ""},
                                           Route{"PipeWire", SoundServerKind::kPipeWire, ""},
                                           // PipeWire asked for by name: the stream still
                                           // goes to its PulseAudio service.
                                           Route{"PipeWireByName", SoundServerKind::kPipeWire, "pipewire"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvol::testing
