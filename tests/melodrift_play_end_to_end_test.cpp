// melodrift play end to end: the built command without a terminal, its
// audio stream captured by SDL's disk driver (32-bit floats in the machine's
// byte order, one channel, 48000 Hz). What it plays must be exactly what
// `melodrift render` writes for the same song, voice and level, after the
// silence the device sent before the first tone; SIGINT and SIGTERM end it
// with status 0. The players take the same voice and level from their
// environment and sound the same.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/test_files.h"

namespace tarvol::testing {
namespace {

constexpr std::size_t kSampleRate = 48000;

// The disk driver waits a millisecond per block of 512 samples: some ten
// times real time, and each step of the walk still has tens of milliseconds
// to ask for its tone on a busy machine.
std::vector<std::string> DiskCapture(const std::string& path) {
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + path, "SDL_DISKAUDIODELAY=1"};
}

// A command started in the background with no terminal: standard input from
// /dev/null, standard output and error to files.
class BackgroundRun {
 public:
  // Its standard output and error go to files in `scratch`.
  BackgroundRun(std::vector<std::string> command, const std::vector<std::string>& settings,
                const ScratchDirectory& scratch)
      : errors_path_(scratch.File("stderr.txt")) {
    std::vector<std::string> environment = ChildEnvironment(settings);
    std::vector<char*> arguments, variables;
    for (std::string& word : command) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    for (std::string& variable : environment) variables.push_back(variable.data());
    variables.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, scratch.File("stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // What the child would be given between fork and exec, given here: it
    // inherits the umask and the file-size bound.
    const mode_t umask_before = umask(022);
    LimitFileSize();
    if (posix_spawn(&pid_, arguments[0], &files, &attributes, arguments.data(), variables.data()) != 0) pid_ = -1;
    umask(umask_before);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~BackgroundRun() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int signal) { kill(pid_, signal); }
  // The exit status once it has ended, looking every few milliseconds up to
  // `limit`; nothing if it has not (or died of a signal: -1).
  std::optional<int> WaitForExit(std::chrono::milliseconds limit = kLongWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return status_;
  }
  std::string Errors() const { return ReadFile(errors_path_); }

 private:
  std::string errors_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::vector<float> ReadFloats(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The 16-bit samples of a WAV file's data chunk.
std::vector<short> ReadWavSamples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      std::vector<short> samples(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// As the renderer turns samples into 16 bits: to the nearest, ties to even.
short To16Bit(float sample) { return static_cast<short>(std::nearbyint(sample * 32767.0f)); }

// Where the sound begins: the first sample that is not 0 in 16 bits.
std::size_t FirstSound(const std::vector<short>& samples) {
  std::size_t k = 0;
  while (k < samples.size() && samples[k] == 0) ++k;
  return k;
}

// The samples the device hears run the synthesis' delay (half a step's
// width) behind its time; a render starts at the melody's time zero.
constexpr std::size_t kSynthesisDelay = 16;

// Checks that `capture` holds silence and then exactly `rendered` (but its
// last `tail` samples, where the render stopped the tones): the render's
// first sample is the device's kSynthesisDelay samples after the lead-in of
// the first step begins.
void ExpectRenderedAfterSilence(const std::vector<float>& capture, const std::vector<short>& rendered,
                                std::size_t tail) {
  std::vector<short> heard(capture.size());
  for (std::size_t k = 0; k < capture.size(); ++k) heard[k] = To16Bit(capture[k]);
  const std::size_t heard_from = FirstSound(heard);
  ASSERT_LT(FirstSound(rendered), rendered.size()) << "the render is silent";
  ASSERT_LT(heard_from, heard.size()) << "the capture is silent";
  // Where the render's samples begin among the device's: within a step's
  // width of the first sound.
  std::size_t lead = heard.size();
  const std::size_t probe = std::min<std::size_t>(rendered.size(), 4800);
  for (std::size_t at = heard_from > 2 * kSynthesisDelay ? heard_from - 2 * kSynthesisDelay : 0;
       at <= heard_from + 2 * kSynthesisDelay && at + probe <= heard.size(); ++at) {
    if (std::equal(rendered.begin(), rendered.begin() + static_cast<std::ptrdiff_t>(probe),
                   heard.begin() + static_cast<std::ptrdiff_t>(at))) {
      lead = at;
      break;
    }
  }
  ASSERT_LT(lead, heard.size()) << "the render's start is not among the device's samples near " << heard_from;
  ASSERT_GE(lead, kSynthesisDelay);
  for (std::size_t k = 0; k + kSynthesisDelay < lead; ++k) {
    ASSERT_EQ(capture[k], 0.0f) << "sample " << k << " before the melody";
  }
  const std::size_t compared = rendered.size() - tail;
  ASSERT_GE(capture.size(), lead + compared) << "the capture ends early";
  std::size_t differences = 0, first = compared;
  for (std::size_t k = 0; k < compared; ++k) {
    if (heard[lead + k] != rendered[k]) {
      if (differences++ == 0) first = k;
    }
  }
  EXPECT_EQ(differences, 0u) << "of " << compared << " samples; the first at " << first;
}

// Checks that the capture is `melodrift render --seconds S OPTIONS` after the
// silence before the melody.
void ExpectCaptureIsRender(const std::string& capture, std::size_t seconds, const std::vector<std::string>& options,
                           const ScratchDirectory& scratch) {
  const std::string rendered_path = scratch.File("render.wav");
  std::vector<std::string> render = {kMelodrift, "render", "--seconds", std::to_string(seconds), "-o",
                                     rendered_path};
  render.insert(render.end(), options.begin(), options.end());
  const DetachedRun rendering = RunWithoutTerminal(render, "", {}, kLongWait);
  ASSERT_EQ(rendering.exit_status, 0) << rendering.errors;
  const std::vector<short> rendered = ReadWavSamples(rendered_path);
  ASSERT_EQ(rendered.size(), seconds * kSampleRate);
  // The render stops the tones just before its end.
  ExpectRenderedAfterSilence(ReadFloats(capture), rendered, 64);
}

struct PlayCase {
  const char* name;
  std::vector<std::string> options;  // song, voice and level, for play and render alike
  int signal;                        // what ends the music
};

class MelodriftPlay : public ::testing::TestWithParam<PlayCase> {};

TEST_P(MelodriftPlay, PlaysExactlyWhatRenderWritesUntilASignalEndsIt) {
  constexpr std::size_t kSeconds = 6;
  const PlayCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string capture = scratch.File("capture.f32");
  {
    std::vector<std::string> command = {kMelodrift, "play"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    BackgroundRun play(command, DiskCapture(capture), scratch);
    ASSERT_TRUE(play.Started());
    // A second more than the render, for the silence before the melody.
    ASSERT_TRUE(WaitForFile(capture, [](const std::string& bytes) {
      return bytes.size() >= (kSeconds + 1) * kSampleRate * sizeof(float);
    })) << play.Errors();
    play.Signal(c.signal);
    EXPECT_EQ(play.WaitForExit(), 0) << play.Errors();
    EXPECT_EQ(play.Errors(), "");
  }
  ExpectCaptureIsRender(capture, kSeconds, c.options, scratch);
}

INSTANTIATE_TEST_SUITE_P(
    SongsVoicesAndLevels, MelodriftPlay,
    ::testing::Values(PlayCase{"Song42", {"--song", "42"}, SIGINT},
                      PlayCase{"Song42PcQuieter", {"--song", "42", "--voice", "pc", "--volume", "-12"}, SIGTERM},
                      PlayCase{"DefaultSongIdealQuiet", {"--voice=ideal", "--volume=-30"}, SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MelodriftPlayArguments, BadOnesAreUsageErrorsAndDevicesAreListed) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"play", "--device", "no such device"},
       "melodrift: play: no audio device is named 'no such device' ('melodrift devices' lists them)\n"},
      {{"play", "--voice", "loud"}, "melodrift: --voice takes ideal or pc, not 'loud'\n"},
      {{"play", "--volume", "0"},
       "melodrift: --volume takes decibels from -90 to -1.5 (relative to full scale), not '0'\n"},
      {{"play", "--song", "40000"}, "melodrift: --song takes a whole number from -32768 to 32767, not '40000'\n"},
      {{"render", "--voice", "pc", "--volume", "-1", "--tones", "1", "-o", "x.wav"},
       "melodrift: --volume takes decibels from -90 to -1.5 (relative to full scale), not '-1'\n"},
      {{"devices", "--all"}, "melodrift: devices: unknown argument '--all'\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {kMelodrift};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const DetachedRun run = RunWithoutTerminal(command, "", DiskCapture("/dev/null"), kLongWait);
    EXPECT_EQ(run.exit_status, 2) << c.arguments[1];
    EXPECT_EQ(run.errors, c.message);
  }
  // The disk driver has the one device, which play then takes by its name.
  const DetachedRun devices = RunWithoutTerminal({kMelodrift, "devices"}, "", DiskCapture("/dev/null"), kLongWait);
  ASSERT_EQ(devices.exit_status, 0) << devices.errors;
  ASSERT_FALSE(devices.output.empty());
  const std::string first = devices.output.substr(0, devices.output.find('\n'));
  const ScratchDirectory scratch;
  const std::string capture = scratch.File("capture.f32");
  BackgroundRun play({kMelodrift, "play", "--device", first}, DiskCapture(capture), scratch);
  ASSERT_TRUE(play.Started());
  // Sound comes once the device is open, and the signals are taken before.
  ASSERT_TRUE(WaitForFile(capture, [](const std::string& bytes) { return !bytes.empty(); })) << play.Errors();
  play.Signal(SIGTERM);
  EXPECT_EQ(play.WaitForExit(), 0) << play.Errors();
  EXPECT_EQ(play.Errors(), "");
}

TEST(MelodriftPlayEnd, ASongThatEndsInARunTimeErrorEndsPlayWithOneLine) {
  // Song 13116 asks for a tone below 37 Hz as its 29th: error 5. The 28
  // before it are played out first.
  const ScratchDirectory scratch;
  const std::string capture = scratch.File("capture.f32");
  const DetachedRun run = RunWithoutTerminal({kMelodrift, "play", "--song", "13116"}, "", DiskCapture(capture),
                                             kLongWait);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors, "melodrift: the song ends with run-time error 5 \"Illegal function call\" at tone 29\n");
  EXPECT_EQ(run.output, "");
  constexpr double kToneSamples = 165.0 * 2048 * kSampleRate / 1193182;
  EXPECT_GE(static_cast<double>(ReadFloats(capture).size()), 28 * kToneSamples);
}

// The players read the voice and the level from TARVOL_VOICE and
// TARVOL_VOLUME; a value that means nothing gets one line and the default.
struct PlayerCase {
  const char* name;
  std::vector<std::string> environment;
  std::vector<std::string> render_options;  // the same sound, for melodrift render
  std::string notice;                       // on the terminal before the melody
};

class PlayerSound : public ::testing::TestWithParam<PlayerCase> {};

TEST_P(PlayerSound, TheFirstEditionSoundsAsRenderWithTheSameSettings) {
  constexpr std::size_t kSeconds = 4;
  const PlayerCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string capture = scratch.File("capture.f32");
  {
    std::vector<std::string> environment = DiskCapture(capture);
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    PtyTerminal terminal({kTarvol}, {.environment = environment});
    ASSERT_TRUE(WaitForFile(capture, [](const std::string& bytes) {
      return bytes.size() >= (kSeconds + 1) * kSampleRate * sizeof(float);
    })) << terminal.Dump();
    terminal.Type("k");
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
    if (c.notice.empty()) {
      EXPECT_EQ(terminal.Output().find("TARVOL"), std::string::npos) << terminal.Dump();
    } else {
      EXPECT_NE(terminal.Output().find(c.notice + "\r\n"), std::string::npos) << terminal.Dump();
    }
  }
  ExpectCaptureIsRender(capture, kSeconds, c.render_options, scratch);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PlayerSound,
    ::testing::Values(
        PlayerCase{"PcQuieter", {"TARVOL_VOICE=pc", "TARVOL_VOLUME=-12"}, {"--voice", "pc", "--volume", "-12"}, ""},
        PlayerCase{"BadVoice",
                   {"TARVOL_VOICE=beeper", "TARVOL_VOLUME=-20"},
                   {"--volume", "-20"},
                   "tarvol: TARVOL_VOICE takes ideal or pc, not 'beeper'; playing with ideal"},
        PlayerCase{"BadVolume",
                   {"TARVOL_VOICE=pc", "TARVOL_VOLUME=loud"},
                   {"--voice", "pc"},
                   "tarvol: TARVOL_VOLUME takes decibels from -90 to -1.5 (relative to full scale), not 'loud'; "
                   "playing at -6.02 dB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvol::testing
