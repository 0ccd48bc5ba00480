// Races at the end of a run, left to the machine's own timing: a signal sent
// at the moment a key ends the walk, and a storm of resizes while the end
// runs. Each run is one try at a window that lasts some microseconds, so
// these are not regression tests: scripts/terminal-fault-runs repeats them
// some hundred times and counts the runs that leave the terminal wrong. The
// suite holds the same faults made certain (the terminal's output held while
// the end writes).

#include <signal.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"

namespace tarvol::testing {
namespace {

void AfterSomeDots(PtyTerminal& terminal) {
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 3; }, kLongWait)) << terminal.Dump();
}

// What the shell finds: its modes, the cursor shown, and nothing after the
// give-back's text that changes the screen's modes again.
void ExpectTheShellsTerminal(PtyTerminal& terminal) {
  EXPECT_EQ(ModesDifference(terminal.Modes(), terminal.FoundModes()), "") << "the terminal's modes differ";
  EXPECT_TRUE(terminal.Cursor().visible);
  const std::string output = terminal.Output();
  const std::size_t give_back = output.rfind("\x1b[r");
  ASSERT_NE(give_back, std::string::npos);
  EXPECT_FALSE(std::regex_search(output.substr(give_back), std::regex("\x1b\\[[0-9]+;[0-9]+r")))
      << "a scrolling region after the give-back: " << ::testing::PrintToString(output.substr(give_back));
}

class SignalAsTheKeyEnds : public ::testing::TestWithParam<int> {};

// The key and the signal together: the signal lands before, inside or after
// the end's give-back.
TEST_P(SignalAsTheKeyEnds, LeavesTheTerminalAsFound) {
  const int signal = GetParam();
  const bool stop = signal == SIGTSTP;
  PtyTerminal terminal({kTarvol}, {.environment = FastTones(), .job_control = stop});
  AfterSomeDots(terminal);
  if (::testing::Test::HasFatalFailure()) return;
  terminal.Type("x");
  terminal.Signal(signal);
  if (stop) {
    // Stopped (or ended before the stop came): the shell has the terminal now.
    ASSERT_TRUE(
        terminal.WaitForState([](const PtyTerminal& t) { return t.ProcessState() == 'T'; }, std::chrono::seconds(2)) ||
        terminal.WaitForExit(std::chrono::milliseconds(1)).has_value());
    EXPECT_EQ(ModesDifference(terminal.Modes(), terminal.FoundModes()), "") << "the shell got a raw terminal";
    terminal.Signal(SIGCONT);
  }
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  ExpectTheShellsTerminal(terminal);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAsTheKeyEnds, ::testing::Values(SIGTERM, SIGTSTP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Resizes one after the other from the key until the program has ended.
TEST(ResizesAsTheKeyEnds, LeaveNoScrollingRegionBehind) {
  PtyTerminal terminal({kTarvol}, {.environment = FastTones()});
  AfterSomeDots(terminal);
  if (::testing::Test::HasFatalFailure()) return;
  std::atomic<bool> ended{false};
  terminal.Type("x");
  std::thread storm([&] {
    for (int i = 0; !ended.load(); ++i) {
      terminal.Resize(80, i % 2 == 0 ? 30 : 25);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const auto status = terminal.WaitForExit(kLongWait);
  ended.store(true);
  storm.join();
  ASSERT_EQ(status, 0);
  ExpectTheShellsTerminal(terminal);
}

}  // namespace
}  // namespace tarvol::testing
