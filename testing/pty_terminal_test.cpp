// The harness itself, on the shell: what the other end-to-end tests rely on.

#include "testing/pty_terminal.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace tarvol::testing {
namespace {

TEST(PtyTerminal, ShowsTheScreenBeforeTheStartAndWhatIsTypedAndTheExitCode) {
  // The two screen rows put the cursor at row 3, column 1, so the typed text is echoed there. The
  // terminal turns the typed carriage return into a line feed, which ends `read` and moves the
  // cursor on, so printf writes in row 4.
  PtyTerminal terminal({"/bin/sh", "-c", "read line; printf 'got %s' \"$line\"; exit 3"},
                       {.columns = 40, .rows = 6, .screen = {"one", "two"}});
  EXPECT_EQ(terminal.Row(1), "one");
  EXPECT_EQ(terminal.Row(2), "two");
  terminal.Type("hello\r");
  ASSERT_TRUE(terminal.WaitForRow(4, "got hello")) << terminal.Dump();
  EXPECT_EQ(terminal.Row(3), "hello") << "echoed where the cursor stood";
  EXPECT_EQ(terminal.WaitForExit(), 3);
}

TEST(PtyTerminal, ReportsTheCursorItsShapeTheBellAndRowsScrolledOff) {
  // Four lines on three rows: the line feed after "c" scrolls "a" off and leaves "d" in row 3 with
  // the cursor at column 2. ESC[?25l hides the cursor, and ESC[4 q makes it a steady underline.
  PtyTerminal terminal({"/bin/sh", "-c", "printf 'a\\nb\\nc\\nd\\033[?25l\\033[4 q\\a'"},
                       {.columns = 20, .rows = 3});
  // Waiting for the exit comes first because it also guarantees that all the output has reached
  // the screen.
  ASSERT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(terminal.ScrolledOff(), std::vector<std::string>{"a"});
  EXPECT_EQ(terminal.Row(3), "d");
  const CursorState cursor = terminal.Cursor();
  EXPECT_EQ(cursor.row, 3);
  EXPECT_EQ(cursor.column, 2);
  EXPECT_FALSE(cursor.visible);
  EXPECT_EQ(cursor.shape, 2) << "underline";
  EXPECT_FALSE(cursor.blink);
  EXPECT_EQ(terminal.Bells(), 1);
  EXPECT_NE(terminal.Output().find("\x1b[4 q"), std::string::npos);
}

// Whatever the shell that ran the tests holds, a child starts the same: the
// audio settings, the locale and the session's folder of the user's shell
// gone, the terminal and the locale the harness's own, umask 022, and a
// bound on the size of a file; the test's own changes win.
TEST(PtyTerminal, AChildStartsTheSameWhateverTheShellHolds) {
  const char* const shell[][2] = {
      {"SDL_AUDIODRIVER", "dummy"}, {"AUDIODEV", "nosuch"}, {"PULSE_SERVER", "unix:/nonexistent"},
      {"TARVOL_VOICE", "bogus"},    {"TERM", "dumb"},       {"LANG", "de_DE.UTF-8"},
      {"LC_MESSAGES", "fr_FR"},     {"XDG_RUNTIME_DIR", "/run/user/4711"}};
  for (const auto& [name, value] : shell) setenv(name, value, 1);
  const mode_t umask_before = umask(077);
  const std::string show =
      "echo \"$SDL_AUDIODRIVER|$AUDIODEV|$PULSE_SERVER|$TARVOL_VOICE|$TARVOL_VOLUME|$LANG|$LC_MESSAGES|\";"
      "echo \"$TERM|$LC_ALL|$(umask)|$(ulimit -f)\"; ls -A \"$XDG_RUNTIME_DIR\" | wc -l";
  const DetachedRun detached = RunWithoutTerminal({"/bin/sh", "-c", show}, "", {"TARVOL_VOLUME=-12"});
  PtyTerminal terminal({"/bin/sh", "-c", show}, {.columns = 80, .rows = 6});
  const std::optional<int> status = terminal.WaitForExit();
  umask(umask_before);
  for (const auto& [name, value] : shell) unsetenv(name);
  // The shell counts the file-size bound in blocks of 512 bytes; a lower
  // bound of the test's own stays.
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &own), 0);
  const std::string blocks = std::to_string(std::min(own.rlim_cur, kFileSizeLimit) / 512);
  EXPECT_EQ(detached.exit_status, 0) << detached.errors;
  EXPECT_EQ(detached.output, "||||-12|||\nxterm-256color|C.UTF-8|0022|" + blocks + "\n0\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(terminal.Row(1), "|||||||");
  EXPECT_EQ(terminal.Row(2), "xterm-256color|C.UTF-8|0022|" + blocks);
  EXPECT_EQ(terminal.Row(3), "0") << "an empty runtime folder of the test's own";
}

TEST(PtyTerminal, ASignalEndsTheProgramAndAWaitIsBounded) {
  PtyTerminal terminal({"/bin/sleep", "30"});
  // sleep prints nothing, so both short waits must run into their limits while the program goes
  // on.
  EXPECT_FALSE(terminal.WaitForRow(1, "never", std::chrono::milliseconds(50)));
  EXPECT_EQ(terminal.WaitForExit(std::chrono::milliseconds(50)), std::nullopt);
  terminal.Signal(SIGTERM);
  EXPECT_EQ(terminal.WaitForExit(), 128 + SIGTERM);
}

TEST(PtyTerminal, UnderJobControlAStopReallyStopsTheProgram) {
  PtyTerminal terminal({"/bin/sleep", "30"}, {.job_control = true});
  const auto state_is = [](char state) { return [state](const PtyTerminal& t) { return t.ProcessState() == state; }; };
  // Asleep in the kernel: a state and a wait channel read together, since a
  // process between two waits shows 'S' with no channel for a moment.
  const auto asleep = [](const PtyTerminal& t) { return t.ProcessState() == 'S' && !t.WaitChannel().empty(); };
  ASSERT_TRUE(terminal.WaitForState(asleep)) << terminal.ProcessState() << " " << terminal.WaitChannel();
  terminal.Signal(SIGTSTP);
  ASSERT_TRUE(terminal.WaitForState(state_is('T'))) << terminal.ProcessState();
  // A stopped process acts on SIGTERM only once it is continued, so SIGCONT has to come before it.
  terminal.Signal(SIGCONT);
  ASSERT_TRUE(terminal.WaitForState(state_is('S'))) << terminal.ProcessState();
  terminal.Signal(SIGTERM);
  EXPECT_EQ(terminal.WaitForExit(), 128 + SIGTERM) << "the leader passes the job's end on";
  EXPECT_EQ(terminal.ProcessState(), 0);
}

TEST(PtyTerminal, ShowsTheTerminalsModesAsFoundAndAsTheProgramLeftThem) {
  // stty changes the terminal itself, not its own process, so the modes outlast both stty and the
  // shell.
  PtyTerminal terminal({"/bin/sh", "-c", "stty -echo -icanon; echo done"});
  ASSERT_EQ(terminal.WaitForExit(), 0);
  EXPECT_NE(terminal.FoundModes().c_lflag & ECHO, 0u);
  // One mask for both flags: the result is zero only when ECHO and ICANON are both off.
  EXPECT_EQ(terminal.Modes().c_lflag & (ECHO | ICANON), 0u);
  terminal.Display("\x1b[3;1Hxy");
  EXPECT_EQ(terminal.Row(3), "xy") << "written to the emulator only";
  EXPECT_EQ(terminal.Output().find("xy"), std::string::npos);
}

TEST(PtyTerminal, RunsWithoutAnyTerminal) {
  // cat copies the input until it ends. tty comes last, so its status 1, for a standard input that
  // is no terminal, becomes the shell's.
  const DetachedRun run = RunWithoutTerminal({"/bin/sh", "-c", "cat; echo oops >&2; tty"}, "typed\n");
  EXPECT_EQ(run.exit_status, 1) << "tty finds no terminal";
  EXPECT_EQ(run.output, "typed\nnot a tty\n");
  EXPECT_EQ(run.errors, "oops\n");
}

}  // namespace
}  // namespace tarvol::testing
