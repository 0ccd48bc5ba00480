// The first edition on every kind of audio setup that lets it down, each
// made real by a sound server the test starts: a server with no output, one
// that refuses the program, one whose every connection is taken, one the
// user names that is not there, and a
// device that goes away or hangs while the melody plays (the server stops,
// freezes, or its only output is unloaded). Each time the program says so in one line on
// standard error and plays on, silently, at the melody's pace: no crash, no
// hang, and a key still ends it as always.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/sound_server.h"
#include "tests/test_files.h"

namespace tarvol::testing {
namespace {

struct AudioSetup {
  std::string name;
  SoundServerOptions server;
  // Done to the server before the program starts, and once it has played
  // a few tones (null: nothing).
  std::function<void(SoundServer&)> before, while_playing;
  std::string notice;                         // the line's beginning, after "tarvol: "
  std::vector<std::string> environment = {};  // set after the server's own
};

void PrintTo(const AudioSetup& setup, std::ostream* out) { *out << setup.name; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class AudioSetups : public ::testing::TestWithParam<AudioSetup> {};

TEST_P(AudioSetups, SayItOnceAndPlayOnSilently) {
  const AudioSetup& setup = GetParam();
  SoundServer server(setup.server);
  if (setup.before) setup.before(server);
  std::vector<std::string> environment = server.ClientEnvironment();
  environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
  PtyTerminal terminal({kTarvol}, {.environment = environment});
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 4; }, kLongWait)) << terminal.Dump();
  if (setup.while_playing) {
    setup.while_playing(server);
    // Said when it happens, on the bottom row, which the dots never use:
    // the rows of dots stay whole.
    ASSERT_TRUE(terminal.WaitFor(
        [&](const PtyTerminal& t) { return t.Row(t.Rows()).starts_with("tarvol: " + setup.notice); }, kLongWait))
        << terminal.Dump();
    for (int row = 1; row < terminal.Rows() && !terminal.Row(row).empty(); ++row) {
      EXPECT_TRUE(AllDots(terminal.Row(row))) << "row " << row << "\n" << terminal.Dump();
    }
  }
  // The walk goes on: more tones, at the melody's pace (about 0.28 s each),
  // on the silent clock.
  const std::size_t dots = DotsWritten(terminal);
  ASSERT_TRUE(terminal.WaitFor([&](const PtyTerminal& t) { return DotsWritten(t) >= dots + 12; }, kLongWait))
      << terminal.Dump();
  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  const std::string output = terminal.Output();
  EXPECT_EQ(Count(output, "tarvol: " + setup.notice), 1u) << output;
  EXPECT_EQ(Count(output, "tarvol: "), 1u) << "one line, no other" << output;
  EXPECT_EQ(Count(output, "ALSA lib"), 0u) << output;
}

// With standard error not the terminal (a file), the notice goes there at
// once, while the melody still plays on.
TEST(AudioSetupsWithStandardErrorElsewhere, TheLostDeviceIsSaidAtOnce) {
  const ScratchDirectory scratch;
  const std::string errors = scratch.File("errors.txt");
  SoundServer server;
  PtyTerminal terminal({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", kTarvol, errors},
                       {.environment = server.ClientEnvironment()});
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 4; }, kLongWait)) << terminal.Dump();
  server.Kill();
  const std::string notice = "tarvol: the audio device went away; playing on without sound\n";
  EXPECT_TRUE(WaitForFile(errors, [&](const std::string& text) { return text == notice; })) << ReadFile(errors);
  EXPECT_FALSE(terminal.WaitForExit(std::chrono::milliseconds(0)).has_value()) << "still playing";
  EXPECT_EQ(terminal.Output().find("tarvol:"), std::string::npos) << "nothing on the terminal";
  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  EXPECT_EQ(ReadFile(errors), notice) << "said once";
}

const AudioSetup kSetups[] = {
    {"NoOutput", {.null_sink = false}, nullptr, nullptr, "no audio device (the sound server has no output)"},
    // Killed outright, the server leaves its socket behind: connecting is refused.
    {"RefusesTheConnection",
     {},
     [](SoundServer& server) { server.SignalServer(SIGKILL); },
     nullptr,
     "no audio device (the sound server unix:"},
    // The server the user chose is named, not the driver SDL would try next.
    {"ChosenServerIsNotThere",
     {},
     nullptr,
     nullptr,
     "no audio device (the sound server unix:/nonexistent/tarvol-socket cannot be reached)",
     {"PULSE_SERVER=unix:/nonexistent/tarvol-socket"}},
    {"DoesNotAnswer",
     {},
     [](SoundServer& server) { server.SignalServer(SIGSTOP); },
     nullptr,
     "no audio device (the sound server does not answer)"},
    {"EveryConnectionTaken",
     {},
     [](SoundServer& server) { ASSERT_TRUE(server.FillConnections()) << server.Log(); },
     nullptr,
     "no audio device (the sound server unix:"},
    {"ServerStops",
     {},
     nullptr,
     [](SoundServer& server) { server.Kill(); },
     "the audio device went away; playing on without sound"},
    // Stopped, the server holds the program's stream open and never asks for
    // more: the device hangs.
    {"ServerFreezes",
     {},
     nullptr,
     [](SoundServer& server) { server.SignalServer(SIGSTOP); },
     "the audio device stopped; playing on without sound"},
    {"OutputUnloaded",
     {},
     nullptr,
     [](SoundServer& server) {
       ASSERT_EQ(server.Pactl({"unload-module", "module-null-sink"}), 0);
     },
     "the audio device went away; playing on without sound"},
};

INSTANTIATE_TEST_SUITE_P(Setups, AudioSetups, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvol::testing
