// The first edition through a real sound server of the test's own, PulseAudio
// or PipeWire, whose null sink runs at the server's default rate (the stream
// is resampled on the way, as on most desktops), straight or through ALSA's
// plugin for the server: what the sink plays, recorded from its monitor,
// holds the whole run, every tone the melody's and back to back, and a key
// silences it; the end of a song that fails silences it at once, too.

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/sound_server.h"
#include "tests/tone_capture.h"

namespace tarvol::testing {
namespace {

constexpr double kToneSeconds = static_cast<double>(kToneCycles) / kClockHz;  // 0.28321 s

// A server, and the audio driver the program is told to use with it (empty:
// its own choice); the sound the route holds that a stop cannot drop; and
// whether the recording places each edge to the sample.
struct Route {
  std::string name;
  SoundServerKind kind;
  std::string driver;
  double held_seconds = 0;
  bool exact_edges = true;
};

// SDL's ALSA driver through ALSA's plugin for the server: the plugin holds
// four of the program's blocks of 1024 frames, which SDL cannot drop. What
// PulseAudio's monitor records of the plugin's stream now and then lacks a
// few milliseconds here and there (up to 165 samples, in about one run of
// four, at 1024- and 2048-frame blocks alike, without a silent sample), so
// there each tone is judged by its pitch in the middle of its place, not
// edge by edge.
constexpr double kAlsaPluginHeldSeconds = 4 * 1024 / 48000.0;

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

// The speaker divisors of the first edition's first `count` tones, as
// melodrift lists them.
std::vector<int> MelodyDivisors(int count) {
  const std::string command = kMelodrift + " tones --count " + std::to_string(count) + " --format csv";
  std::vector<int> divisors;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return divisors;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    int tone = 0, frequency = 0, divisor = 0;
    if (std::sscanf(line, "tone,%d,%d,%d,", &tone, &frequency, &divisor) == 3) divisors.push_back(divisor);
  }
  pclose(pipe);
  return divisors;
}

// Every whole tone from the onset to the last sound, each at its place
// (165 tone periods after the one before) and at the melody's pitch; the
// gate open throughout. Returns how many tones it checked, and counts in
// `mismatches` those whose pitch is not the melody's.
// `trim` leaves out each end of a tone's place, in samples; `tolerance` is
// the pitch's relative error allowed.
int CheckWholeRun(const std::vector<float>& samples, double rate, double onset, std::size_t last, double trim,
                  double tolerance, int* mismatches) {
  const double tone_samples = static_cast<double>(kToneCycles) * rate / kClockHz;
  const int tones = static_cast<int>((static_cast<double>(last) - onset) / tone_samples);
  const std::vector<int> divisors = MelodyDivisors(tones);
  EXPECT_EQ(static_cast<int>(divisors.size()), tones) << "melodrift lists the melody";
  const double shortest_half_period = 959 / 2.0 * rate / kClockHz;
  EXPECT_LT(static_cast<double>(LongestStill(samples, static_cast<std::size_t>(onset) + 1, last)), shortest_half_period)
      << "a dropout within the run";
  *mismatches = 0;
  for (int k = 0; k < tones && k < static_cast<int>(divisors.size()); ++k) {
    const double a = onset + k * tone_samples + trim, b = onset + (k + 1) * tone_samples - trim;
    std::vector<double> rising;
    for (const Edge& edge : EdgesOf(samples, static_cast<std::size_t>(a), static_cast<std::size_t>(b) + 1)) {
      if (edge.rising && edge.at >= a && edge.at < b) rising.push_back(edge.at);
    }
    const double expected = static_cast<double>(kClockHz) / divisors[static_cast<std::size_t>(k)];
    if (rising.size() < 2 || std::abs(rate / FittedPeriod(rising) - expected) > expected * tolerance) {
      ++*mismatches;
      ADD_FAILURE() << "tone " << k + 1 << " is not the melody's " << expected << " Hz";
    }
  }
  return tones;
}

class ThroughSoundServer : public ::testing::TestWithParam<Route> {};

TEST_P(ThroughSoundServer, TheMelodyComesOutExactAndAKeySilencesIt) {
  const ScratchDirectory scratch;
  SoundServer server({.kind = GetParam().kind});
  MonitorRecording recording(server, scratch.File("monitor.s16"));
  // The recorder runs before the first tone can sound: the whole run is recorded.
  ASSERT_TRUE(recording.WaitForSamples(recording.Rate() / 10)) << server.Log();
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

  const std::optional<double> onset = GetParam().exact_edges ? ExpectFirstTonesExact(samples, recording.Rate())
                                                             : OnsetOf(samples);
  ASSERT_TRUE(onset.has_value());
  // The key is seen at the walk's next step, within one tone, and the sound
  // stops there: what the server still holds is dropped. Silence after.
  const std::size_t last = LastSound(samples);
  ASSERT_GT(last, at_key) << "the sound ended before the key";
  const double after_key = static_cast<double>(last - at_key) / recording.Rate();
  RecordProperty("seconds_from_key_to_silence", std::to_string(after_key));
  EXPECT_LT(after_key, kToneSeconds + 0.12 + GetParam().held_seconds) << "seconds from the key to silence";
  // Every tone the program played, to the one the key cut short, is there.
  int mismatches = 0;
  const double tone_samples = static_cast<double>(kToneCycles) * recording.Rate() / kClockHz;
  const double trim = GetParam().exact_edges ? 48.0 * recording.Rate() / 48000 : 0.15 * tone_samples;
  // Where the recording lacks a sample now and then, a pitch is the
  // melody's when it is nearer its divisor than a fifth of the way to the
  // next (1/959 away at the least).
  const double tolerance = GetParam().exact_edges ? 1e-6 : 2e-4;
  const int tones = CheckWholeRun(samples, recording.Rate(), *onset, last, trim, tolerance, &mismatches);
  EXPECT_GE(static_cast<std::size_t>(tones) + 2, DotsWritten(terminal)) << "tones missing from the recording";
  RecordProperty("tones_recorded", tones);
  RecordProperty("tones_not_the_melody", mismatches);
}

// Song 13116 ends in a run-time error at its 29th tone, while the 28th still
// sounds: the end cuts it off before the pause. However much sound the
// server held ahead, none of it is heard while the pause waits.
TEST_P(ThroughSoundServer, TheEndCutsTheSoundingToneOffBeforeThePause) {
  const ScratchDirectory scratch;
  SoundServer server({.kind = GetParam().kind});
  MonitorRecording recording(server, scratch.File("monitor.s16"));
  ASSERT_TRUE(recording.WaitForSamples(recording.Rate() / 10)) << server.Log();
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
  EXPECT_LT(static_cast<double>(last) - static_cast<double>(at_pause),
            (0.08 + GetParam().held_seconds) * recording.Rate())
      << "samples of sound after the pause began";
}

INSTANTIATE_TEST_SUITE_P(Servers, ThroughSoundServer,
                         ::testing::Values(Route{"PulseAudio", SoundServerKind::kPulseAudio, ""},
                                           Route{"PipeWire", SoundServerKind::kPipeWire, ""},
                                           // PipeWire asked for by name: the stream still
                                           // goes to its PulseAudio service.
                                           Route{"PipeWireByName", SoundServerKind::kPipeWire, "pipewire"},
                                           // ALSA asked for: its default device is its plugin
                                           // for the server, as on most desktops.
                                           Route{"PulseAudioThroughAlsa", SoundServerKind::kPulseAudio, "alsa",
                                                 kAlsaPluginHeldSeconds, false},
                                           Route{"PipeWireThroughAlsa", SoundServerKind::kPipeWire, "alsa",
                                                 kAlsaPluginHeldSeconds, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvol::testing
