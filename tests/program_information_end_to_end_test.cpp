// A player given exactly "--help" or "--version" prints that text and ends,
// without touching the terminal (no query, no mode, no sequence: the bytes
// on the terminal are the text's alone) or the audio device (SDL's disk
// driver, which creates its file when the device opens, creates none). Any
// other command line is ignored: the program plays.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/test_files.h"

namespace tarvol::testing {
namespace {

// The terminal's own line discipline turns each line end into CR LF.
std::string AsShown(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

std::string VersionText(const std::string& name) {
  return name + " " TARVOL_VERSION "\n" +
         "Copyright (C) 2026 the tarvol authors.\n"
         "License MIT: <https://opensource.org/license/mit>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// The audio device, had it been opened, would have created `capture`.
std::vector<std::string> CapturedSound(const std::string& capture) {
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture, "SDL_DISKAUDIODELAY=0"};
}

struct Player {
  std::string name;
  std::string path;
  std::string says;  // a line of its help text of its own
};

const Player kPlayers[] = {
    {"tarvol", kTarvol, "the melody of song number 1280"},
    {"tarvol2", kTarvol2, "that song's endless melody in the terminal until a key is pressed."},
    {"tarvol3", kTarvol3, "goodbye."},
};

TEST(PlayerInformation, ALoneHelpOrVersionPrintsItsTextAndLeavesTerminalAndSoundAlone) {
  for (const Player& player : kPlayers) {
    for (const std::string option : {"--help", "--version"}) {
      SCOPED_TRACE(player.name + " " + option);
      const ScratchDirectory scratch;
      const std::string capture = scratch.File("sound.raw");
      PtyTerminal terminal({player.path, option}, {.environment = CapturedSound(capture)});
      ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();

      const std::string output = terminal.Output();
      if (option == "--version") {
        EXPECT_EQ(output, AsShown(VersionText(player.name)));
      } else {
        EXPECT_TRUE(output.starts_with(AsShown("Usage: " + player.name + "\n"))) << output;
        EXPECT_NE(output.find(player.says), std::string::npos) << output;
        EXPECT_NE(output.find("  --version  show the version\r\n"), std::string::npos) << output;
        EXPECT_TRUE(output.ends_with("See tarvol(6).\r\n")) << output;
      }
      EXPECT_EQ(output.find('\x1b'), std::string::npos) << "no terminal sequence: " << output;
      EXPECT_EQ(ModesDifference(terminal.Modes(), terminal.FoundModes()), "");
      EXPECT_FALSE(std::filesystem::exists(capture)) << "the audio device was opened";
    }
  }
}

// The text on an output that fails (a full device): one line on standard
// error (here the terminal) and status 1, as a user's script would want.
TEST(PlayerInformation, AFailingOutputIsReportedWithStatusOne) {
  for (const std::string option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    PtyTerminal terminal({kTarvol, option}, {.stdout_path = "/dev/full"});
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 1) << terminal.Dump();
    EXPECT_EQ(terminal.Output(), "tarvol: write error: No space left on device\r\n");
  }
}

// Every other command line is not read: the first edition plays its dots
// and a key ends it, as without arguments.
TEST(PlayerInformation, EveryOtherCommandLineIsIgnored) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"--help", "--version"}, {"--version", "x"}, {"-h"}, {"--HELP"}, {"--version=1"}, {"help"}, {""},
  };
  for (const auto& arguments : command_lines) {
    std::vector<std::string> command = {kTarvol};
    command.insert(command.end(), arguments.begin(), arguments.end());
    SCOPED_TRACE(::testing::PrintToString(arguments));
    PtyTerminal terminal(command, {.environment = FastTones()});
    ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 3; }, kLongWait))
        << terminal.Dump();
    EXPECT_EQ(terminal.Output().find("Usage:"), std::string::npos);
    terminal.Type("k");
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
    EXPECT_EQ(ModesDifference(terminal.Modes(), terminal.FoundModes()), "");
  }
}

}  // namespace
}  // namespace tarvol::testing
