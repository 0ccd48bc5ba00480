// The three programs end to end: each in a pseudo-terminal with libvterm as
// the terminal, its sound through SDL's disk driver. How each way out ends —
// the report, the pause, the NO87 echo — and that every one of them, signals
// from outside and failing streams included, leaves the terminal as it was
// found, with exit status 0.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/test_files.h"

namespace tarvol::testing {
namespace {

// The song whose walk falls below 37 Hz at its 29th tone: error 5.
constexpr std::string_view kFailingSong = "13116";
const std::regex kLocation("[0-9A-F]{4}:[0-9A-F]{4}");

std::vector<std::string> With(std::vector<std::string> environment, const std::string& more) {
  environment.push_back(more);
  return environment;
}

// The program sleeps in poll: waiting for a key, nothing typed unread.
bool WaitingForAKey(const PtyTerminal& t) {
  return t.ProcessState() == 'S' && t.WaitChannel().find("poll") != std::string::npos;
}

int DotsShown(const PtyTerminal& t) {
  int dots = 0;
  for (int row = 1; row <= t.Rows(); ++row) {
    const std::string text = t.Row(row);
    dots += static_cast<int>(std::count(text.begin(), text.end(), '.'));
  }
  return dots;
}

// The second edition at its question, given a song number.
void EnterSong(PtyTerminal& terminal, std::string_view song) {
  ASSERT_TRUE(terminal.WaitForOutput(kQuestion, kLongWait)) << terminal.Dump();
  terminal.Type(std::string(song) + "\r");
}

// The second edition at its pause after the failing song.
void AtThePause(PtyTerminal& terminal) {
  EnterSong(terminal, kFailingSong);
  ASSERT_TRUE(terminal.WaitForRow(10, kPause, kLongWait)) << terminal.Dump();
}

// A key that the pause takes: typed once it waits for one.
void KeyForThePause(PtyTerminal& terminal) {
  ASSERT_TRUE(terminal.WaitForState(WaitingForAKey, kLongWait)) << terminal.Dump();
  terminal.Type("k");
}

// The terminal as the program found it: its modes, the cursor visible in the
// terminal's own shape, and — tried out by writing to it as the shell would
// next — the whole display scrolling and autowrap on. The tries change the
// screen, so they come last.
void ExpectGivenBack(PtyTerminal& terminal) {
  EXPECT_EQ(ModesDifference(terminal.Modes(), terminal.FoundModes()), "") << "the terminal's modes differ";
  const CursorState cursor = terminal.Cursor();
  EXPECT_TRUE(cursor.visible) << terminal.Dump();
  EXPECT_EQ(cursor.shape, CursorState{}.shape);
  EXPECT_EQ(cursor.blink, CursorState{}.blink);

  const int rows = terminal.Rows(), columns = terminal.Columns();
  const std::size_t scrolled = terminal.ScrolledOff().size();
  terminal.Display("\x1b[" + std::to_string(rows) + ";1H\n");
  EXPECT_EQ(terminal.ScrolledOff().size(), scrolled + 1) << "a line feed on the bottom row scrolls the whole display";
  terminal.Display("\x1b[1;" + std::to_string(columns) + "HXY");
  EXPECT_EQ(terminal.Cell(1, columns), U'X');
  EXPECT_EQ(terminal.Cell(2, 1), U'Y') << "autowrap is on";
}

// --- the report and the pause ---

// 28 dots, then the report on the row below them, an empty row and the
// pause; the program waits for a key, and after it the cursor stands at
// column 1 below the pause's text.
TEST(ProgramEnd, AnIllegalFunctionCallIsReportedBelowTheDotsAndThePauseWaitsForAKey) {
  PtyTerminal terminal({kTarvol2}, {.environment = FastTones()});
  EnterSong(terminal, kFailingSong);
  ASSERT_TRUE(terminal.WaitForRow(10, kPause, kLongWait)) << terminal.Dump();
  EXPECT_EQ(terminal.Row(6), kQuestion + std::string(kFailingSong));
  EXPECT_EQ(terminal.Row(7), Repeat('.', 28));
  const std::string report = terminal.Row(8);
  const std::string lead = "Illegal function call in module TARVOL2  at address ";
  ASSERT_EQ(report.substr(0, lead.size()), lead) << terminal.Dump();
  EXPECT_TRUE(std::regex_match(report.substr(lead.size()), kLocation)) << report;
  EXPECT_EQ(terminal.Row(9), "");

  KeyForThePause(terminal);
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  EXPECT_EQ(terminal.Row(11), "") << terminal.Dump();
  const CursorState cursor = terminal.Cursor();
  EXPECT_EQ(cursor.row, 11);
  EXPECT_EQ(cursor.column, 1);
  EXPECT_TRUE(cursor.visible);
}

// A key typed after the last dot is never polled by the walk: it waits in
// the type-ahead while the report is written, and the pause throws it away.
// At about real pace the last tone sounds for a quarter of a second before
// the error comes, so the key is surely typed before the pause begins.
TEST(ProgramEnd, AKeyTypedBeforeThePauseDoesNotEndIt) {
  PtyTerminal terminal({kTarvol2}, {.environment = RealPaceTones()});
  EnterSong(terminal, kFailingSong);
  ASSERT_TRUE(terminal.WaitForRow(7, Repeat('.', 28), kLongWait)) << terminal.Dump();
  terminal.Type("a");
  ASSERT_TRUE(terminal.WaitForRow(10, kPause, kLongWait)) << terminal.Dump();
  ASSERT_TRUE(terminal.WaitForState(WaitingForAKey, kLongWait)) << "the key typed before the pause ended it";
  terminal.Type("b");
  EXPECT_EQ(terminal.WaitForExit(kLongWait), 0);
}

// With standard output in a file the report ends the file and nothing waits.
TEST(ProgramEnd, WithOutputRedirectedTheReportEndsTheFileAndNothingWaits) {
  const ScratchDirectory scratch;
  const std::string output = scratch.File("output");
  PtyTerminal terminal({kTarvol2}, {.environment = FastTones(), .stdout_path = output});
  ASSERT_TRUE(WaitForFile(output, [](const std::string& text) { return text.ends_with(kQuestion); }))
      << ReadFile(output);
  terminal.Type(std::string(kFailingSong) + "\r");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << "no key is typed: the program must not wait";
  const std::string text = ReadFile(output);
  const std::regex tail(
      R"(13116\r\n\.{28}\r\nIllegal function call in module TARVOL2  at address [0-9A-F]{4}:[0-9A-F]{4}\r\n)");
  EXPECT_TRUE(std::regex_search(text, tail)) << text;
  EXPECT_TRUE(text.ends_with("\r\n")) << text;
  EXPECT_EQ(text.find(kPause), std::string::npos) << text;
}

// The location is the offset of the failing call's return address from the
// program's load base: addr2line names the walk's line that asked for the tone.
TEST(ProgramEnd, TheLocationLeadsAddr2lineToTheWalk) {
  const ScratchDirectory scratch;
  const std::string output = scratch.File("output");
  PtyTerminal terminal({kTarvol2}, {.environment = FastTones(), .stdout_path = output});
  ASSERT_TRUE(WaitForFile(output, [](const std::string& text) { return text.ends_with(kQuestion); }));
  terminal.Type(std::string(kFailingSong) + "\r");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  std::smatch found;
  const std::string text = ReadFile(output);
  ASSERT_TRUE(std::regex_search(text, found, std::regex("at address ([0-9A-F]{4}):([0-9A-F]{4})"))) << text;

  const std::string command = "addr2line -f -e '" + kTarvol2 + "' 0x" + found[1].str() + found[2].str();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string answer;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) answer += buffer;
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_NE(answer.find("Walk"), std::string::npos) << answer;
  EXPECT_NE(answer.find("engine/melody.h:"), std::string::npos) << answer;
}

// The first edition ended by a key: nothing printed, the cursor visible after
// the last dot.
TEST(ProgramEnd, AKeyEndsTheFirstEditionWithNothingPrinted) {
  PtyTerminal terminal({kTarvol}, {.environment = FastTones()});
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsShown(t) >= 5; }, kLongWait)) << terminal.Dump();
  terminal.Type("x");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  int last_row = 0;
  for (int row = 1; row <= terminal.Rows(); ++row) {
    const std::string text = terminal.Row(row);
    EXPECT_EQ(text.find_first_not_of('.'), std::string::npos) << "row " << row << ": " << text;
    if (!text.empty()) last_row = row;
  }
  ASSERT_GT(last_row, 0);
  const int dots_on_last_row = static_cast<int>(terminal.Row(last_row).size());
  const CursorState cursor = terminal.Cursor();
  EXPECT_EQ(cursor.row, last_row) << terminal.Dump();
  EXPECT_EQ(cursor.column, std::min(dots_on_last_row + 1, terminal.Columns())) << terminal.Dump();
  EXPECT_TRUE(cursor.visible);
}

// --- NO87 ---

struct No87Case {
  const char* setting;
  std::string echo;  // "" : nothing
};
void PrintTo(const No87Case& c, std::ostream* out) { *out << '"' << c.setting << '"'; }

class No87Echo : public ::testing::TestWithParam<No87Case> {};

// The echo comes before anything else, on the screen and in a file alike, and
// the first edition's dots follow it on the next row.
TEST_P(No87Echo, ComesBeforeAnythingElse) {
  const No87Case& c = GetParam();
  const ScratchDirectory scratch;
  const std::string output = scratch.File("output");
  {
    PtyTerminal terminal({kTarvol}, {.environment = With(FastTones(), c.setting), .stdout_path = output});
    ASSERT_TRUE(WaitForFile(output, [](const std::string& text) { return text.find('.') != std::string::npos; }));
    terminal.Type("x");
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  }
  const std::string text = ReadFile(output);
  EXPECT_EQ(text.substr(0, text.find('.')), c.echo) << text;

  PtyTerminal terminal({kTarvol}, {.environment = With(FastTones(), c.setting)});
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsShown(t) >= 1; }, kLongWait)) << terminal.Dump();
  terminal.Type("x");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  const int first_dots = c.echo.empty() ? 1 : 2;
  if (!c.echo.empty()) {
    EXPECT_EQ(terminal.Row(1) + "\r\n", c.echo) << terminal.Dump();
  }
  EXPECT_EQ(terminal.Row(first_dots).substr(0, 1), ".") << terminal.Dump();
}

INSTANTIATE_TEST_SUITE_P(Settings, No87Echo,
                         ::testing::Values(No87Case{"NO87=on the emulator", "on the emulator\r\n"},
                                           No87Case{"NO87=   spaced  out", "spaced  out\r\n"}, No87Case{"NO87=", ""},
                                           No87Case{"NO87=   ", ""}, No87Case{"no87=lower case", ""}));

// --- every way out gives the terminal back ---

struct WayOut {
  std::string name;
  std::string program;
  PtyOptions options;
  // Brings the program to its end; the test then waits for the exit.
  std::function<void(PtyTerminal&)> end;
  // When set, the standard input comes from a file that holds these bytes.
  std::optional<std::string> input = std::nullopt;
  // 0 for every end of the program's own; 128 + the signal for a signal that
  // takes its own course once the terminal is given back.
  int status = 0;
};
void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

void AfterSomeDots(PtyTerminal& terminal) {
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsShown(t) >= 3; }, kLongWait)) << terminal.Dump();
}

WayOut SignalDuring(std::string name, int signal, const char* where, int status = 0) {
  const std::string place = where;
  WayOut way{std::move(name), place == "walk" ? kTarvol : kTarvol2, {.environment = FastTones()}, nullptr, std::nullopt,
             status};
  way.end = [signal, place](PtyTerminal& terminal) {
    if (place == "walk") AfterSomeDots(terminal);
    if (place == "prompt") {
      ASSERT_TRUE(terminal.WaitForOutput(kQuestion, kLongWait)) << terminal.Dump();
    }
    if (place == "pause") AtThePause(terminal);
    terminal.Signal(signal);
  };
  return way;
}

// Every signal whose default action ends the process, sent during the walk,
// in the prompt and at the pause. The hang-up, the terminate and the quit
// signals are an orderly end; the rest take their own course once the
// terminal is given back.
std::vector<WayOut> SignalsEverywhere() {
  struct Ending {
    const char* name;
    int signal;
    bool orderly;
  };
  // clang-format off
  const Ending endings[] = {
      {"Term", SIGTERM, true},     {"HangUp", SIGHUP, true},       {"Quit", SIGQUIT, true},
      {"User1", SIGUSR1, false},   {"User2", SIGUSR2, false},      {"Alarm", SIGALRM, false},
      {"VirtualAlarm", SIGVTALRM, false}, {"Profile", SIGPROF, false}, {"CpuLimit", SIGXCPU, false},
      {"FileSizeLimit", SIGXFSZ, false},  {"RealTime", SIGRTMIN + 1, false},
  };
  // clang-format on
  std::vector<WayOut> ways;
  for (const Ending& ending : endings) {
    const int status = ending.orderly ? 0 : 128 + ending.signal;
    for (const char* place : {"walk", "prompt", "pause"}) {
      std::string where = place;
      where[0] = static_cast<char>(where[0] - 'a' + 'A');
      ways.push_back(SignalDuring(std::string(ending.name) + "In" + where, ending.signal, place, status));
    }
  }
  return ways;
}

std::vector<WayOut> WaysOut() {
  std::vector<WayOut> ways = {
      {"NormalEnd",
       kTarvol,
       {.environment = FastTones()},
       [](PtyTerminal& t) {
         AfterSomeDots(t);
         t.Type("x");
       }},
      {"RunTimeError",
       kTarvol2,
       {.environment = FastTones()},
       [](PtyTerminal& t) {
         AtThePause(t);
         KeyForThePause(t);
       }},
      {"BreakInThePrompt",
       kTarvol2,
       {.environment = FastTones()},
       [](PtyTerminal& t) {
         ASSERT_TRUE(t.WaitForOutput(kQuestion, kLongWait)) << t.Dump();
         t.Type("12");
         ASSERT_TRUE(t.WaitForRow(6, kQuestion + "12", kLongWait)) << t.Dump();
         t.Signal(SIGINT);
         ASSERT_TRUE(t.WaitForRow(7, kPause, kLongWait)) << t.Dump();
         EXPECT_EQ(t.Row(6), kQuestion + "12*Break*");
         KeyForThePause(t);
       }},
      // The walk's first poll finds the input ended.
      {"EndOfRedirectedInput", kTarvol2, {.environment = FastTones()}, [](PtyTerminal&) {}, "1280\r"},
      // Every write fails: the first dot raises 57, its report fails in turn
      // and starts no second one; the end goes on.
      {"OutputOnAClosedPipe", kTarvol, {.environment = FastTones(), .stdout_to_closed_pipe = true}, [](PtyTerminal&) {}},
      // A full disk loses the bytes without a report: the banner is lost and
      // the program waits at its question; the song's error 5 then ends it,
      // its report lost as well, without a pause.
      {"OutputOnAFullDevice",
       kTarvol2,
       {.environment = FastTones(), .stdout_path = "/dev/full"},
       [](PtyTerminal& t) {
         ASSERT_TRUE(t.WaitForState(WaitingForAKey, kLongWait)) << "ended before the question";
         t.Type(std::string(kFailingSong) + "\r");
       }},
  };
  for (WayOut& way : SignalsEverywhere()) ways.push_back(std::move(way));
  return ways;
}

class EveryWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(EveryWayOut, EndsWithStatusZeroAndGivesTheTerminalBack) {
  const WayOut& way = GetParam();
  const ScratchDirectory scratch;
  PtyOptions options = way.options;
  if (way.input) {
    options.stdin_path = scratch.File("in");
    WriteFile(options.stdin_path, *way.input);
  }
  PtyTerminal terminal({way.program}, options);
  way.end(terminal);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(terminal.WaitForExit(kLongWait), way.status) << terminal.Dump();
  ExpectGivenBack(terminal);
}

INSTANTIATE_TEST_SUITE_P(Ways, EveryWayOut, ::testing::ValuesIn(WaysOut()),
                         [](const auto& info) { return info.param.name; });

// --- the terminal that goes away ---

struct HangUpCase {
  std::string name;
  bool controlling;  // the terminal is the program's controlling one: SIGHUP comes too
  const char* place;
};
void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class TerminalHangsUp : public ::testing::TestWithParam<HangUpCase> {};

// The program ends at once with status 0 wherever it is, whether the system
// says so with SIGHUP or only its reads and writes on the terminal fail. At
// the real pace, so that "at once" means before many more tones.
TEST_P(TerminalHangsUp, TheProgramEnds) {
  const HangUpCase& c = GetParam();
  const std::string place = c.place;
  PtyTerminal terminal({place == "walk" ? kTarvol : kTarvol2},
                       {.environment = RealPaceTones(), .no_controlling_terminal = !c.controlling});
  if (place == "walk") AfterSomeDots(terminal);
  if (place == "prompt") {
    ASSERT_TRUE(terminal.WaitForOutput(kQuestion, kLongWait)) << terminal.Dump();
  }
  if (place == "pause") {
    AtThePause(terminal);
    ASSERT_TRUE(terminal.WaitForState(WaitingForAKey, kLongWait)) << terminal.Dump();
  }
  if (::testing::Test::HasFatalFailure()) return;
  terminal.HangUp();
  EXPECT_EQ(terminal.WaitForExit(kLongWait), 0);
}

std::vector<HangUpCase> HangUpCases() {
  std::vector<HangUpCase> cases;
  for (const bool controlling : {true, false}) {
    for (const char* place : {"walk", "prompt", "pause"}) {
      std::string name = std::string(controlling ? "WithSignal" : "WithoutSignal") + "In" + place;
      cases.push_back({name, controlling, place});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, TerminalHangsUp, ::testing::ValuesIn(HangUpCases()),
                         [](const auto& info) { return info.param.name; });

// --- the keyboard can always end the program ---

// A named pipe that the test holds open for writing without writing, so that
// a program reading it finds nothing yet, and holds open for reading without
// reading, so that a program writing it finds it full. Its capacity is one
// page, so that it fills soon.
class HeldPipe {
 public:
  HeldPipe() : path_(scratch_.File("fifo")) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("open fifo");
    fcntl(fd_, F_SETPIPE_SZ, 4096);
  }
  ~HeldPipe() { close(fd_); }
  const std::string& Path() const { return path_; }
  // Bytes written and not read.
  int Held() const {
    int count = 0;
    ioctl(fd_, FIONREAD, &count);
    return count;
  }

 private:
  ScratchDirectory scratch_;
  std::string path_;
  int fd_ = -1;
};

// Standard input a pipe with nothing in it: the walk plays on (its poll does
// not wait for the pipe), and Ctrl-C typed at the terminal ends the program
// at once, with the terminal given back; in the prompt too, which waits for
// the pipe's line.
TEST(KeyboardEndsTheProgram, CtrlCWhileStandardInputIsAnEmptyPipe) {
  for (const std::string& program : {kTarvol, kTarvol2}) {
    HeldPipe pipe;
    PtyTerminal terminal({program}, {.environment = FastTones(), .stdin_path = pipe.Path()});
    if (program == kTarvol) {
      AfterSomeDots(terminal);
    } else {
      ASSERT_TRUE(terminal.WaitForOutput(kQuestion, kLongWait)) << terminal.Dump();
      ASSERT_TRUE(terminal.WaitForState([](const PtyTerminal& t) { return t.ProcessState() == 'S'; }, kLongWait));
    }
    terminal.Type("\x03");
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << program << "\n" << terminal.Dump();
    ExpectGivenBack(terminal);
  }
}

// Standard output a pipe that nobody reads: once it is full the program waits
// for it, and Ctrl-C typed at the terminal ends the program then.
TEST(KeyboardEndsTheProgram, CtrlCWhileOutputWaitsForAFullPipe) {
  HeldPipe pipe;
  PtyTerminal terminal({kTarvol}, {.environment = FastTones(), .stdout_path = pipe.Path()});
  ASSERT_TRUE(terminal.WaitForState(
      [&pipe](const PtyTerminal& t) {
        return pipe.Held() >= 4096 && WaitingForAKey(t);  // in poll: the output's wait
      },
      kLongWait))
      << "the pipe never filled: " << pipe.Held();
  terminal.Type("\x03");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  ExpectGivenBack(terminal);
}

// --- job control and resizing ---

// Stopped from outside (as the shell's job control does), the program gives
// the terminal back first; continued, it takes raw mode and the screen again
// and the dots go on.
TEST(ProgramEnd, AStopGivesTheTerminalBackAndAContinueTakesItAgain) {
  PtyTerminal terminal({kTarvol}, {.environment = FastTones(), .job_control = true});
  AfterSomeDots(terminal);
  const termios raw = terminal.Modes();
  ASSERT_NE(ModesDifference(raw, terminal.FoundModes()), "");

  terminal.Signal(SIGTSTP);
  ASSERT_TRUE(terminal.WaitForState([](const PtyTerminal& t) { return t.ProcessState() == 'T'; }, kLongWait))
      << "not stopped";
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return t.Cursor().visible; }, kLongWait));
  const std::size_t seen = terminal.Output().size();
  ExpectGivenBack(terminal);

  terminal.Signal(SIGCONT);
  ASSERT_TRUE(
      terminal.WaitForState([&](const PtyTerminal& t) { return ModesDifference(t.Modes(), raw).empty(); }, kLongWait))
      << "raw mode not taken again";
  const auto dots_after = [seen](const PtyTerminal& t) {
    const std::string after = t.Output().substr(seen);
    return std::count(after.begin(), after.end(), '.');
  };
  ASSERT_TRUE(terminal.WaitFor([&](const PtyTerminal& t) { return dots_after(t) >= 3; }, kLongWait)) << "no more dots";
  const std::string after = terminal.Output().substr(seen);
  EXPECT_NE(after.find("\x1b[1;24r"), std::string::npos) << "the scrolling region again";
  EXPECT_NE(after.find("\x1b[?7l"), std::string::npos) << "autowrap off again";
  EXPECT_FALSE(terminal.Cursor().visible);

  terminal.Type("x");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  ExpectGivenBack(terminal);
}

// While the program is stopped the shell writes its job messages below the
// dots; continued, the program asks where the cursor stands and its dots go
// on at column 1 of a fresh row below them, never over them.
TEST(ProgramEnd, AfterAStopTheDotsGoOnBelowWhatTheShellWrote) {
  PtyTerminal terminal({kTarvol}, {.environment = RealPaceTones(), .job_control = true});
  AfterSomeDots(terminal);
  terminal.Signal(SIGTSTP);
  ASSERT_TRUE(terminal.WaitForState([](const PtyTerminal& t) { return t.ProcessState() == 'T'; }, kLongWait));
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return t.Cursor().visible; }, kLongWait));
  const int dots_row = terminal.Cursor().row;
  terminal.Display("\r\n[1]+  Stopped                 tarvol\r\n$ fg\r\ntarvol\r\n");
  terminal.Signal(SIGCONT);
  const int fresh_row = dots_row + 4;
  const std::size_t seen_before = terminal.Output().size();
  ASSERT_TRUE(terminal.WaitFor([&](const PtyTerminal& t) { return t.Row(fresh_row).starts_with("."); }, kLongWait))
      << terminal.Dump() << ::testing::PrintToString(terminal.Output().substr(seen_before, 200));
  EXPECT_EQ(terminal.Row(dots_row + 1), "[1]+  Stopped                 tarvol");
  EXPECT_EQ(terminal.Row(dots_row + 2), "$ fg");
  EXPECT_EQ(terminal.Row(dots_row + 3), "tarvol");
  terminal.Type("x");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  ExpectGivenBack(terminal);
}

// A continue that no stop came before (kill -CONT of a running player)
// changes nothing: the terminal is still the program's, and the dots go on
// in the row they were in, with no question for the cursor and no new row.
TEST(ProgramEnd, AContinueWithoutAStopChangesNothing) {
  PtyTerminal terminal({kTarvol}, {.environment = RealPaceTones(), .job_control = true});
  AfterSomeDots(terminal);
  const int dots_row = terminal.Cursor().row;
  const std::size_t seen = terminal.Output().size();
  for (int i = 0; i < 3; ++i) terminal.Signal(SIGCONT);
  const std::size_t dots = DotsWritten(terminal);
  ASSERT_TRUE(terminal.WaitFor([&](const PtyTerminal& t) { return DotsWritten(t) >= dots + 3; }, kLongWait));
  EXPECT_EQ(terminal.Cursor().row, dots_row) << terminal.Dump();
  EXPECT_TRUE(AllDots(terminal.Row(dots_row))) << terminal.Dump();
  EXPECT_EQ(terminal.Output().find("\x1b[6n", seen), std::string::npos) << "asked for the cursor again";
  terminal.Type("x");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  ExpectGivenBack(terminal);
}

// A terminal shrunk while the dots run: once the program has sent the new
// region, it moves the cursor only within it, never onto the new bottom row,
// and the dots run 60 to a row.
TEST(ProgramEnd, AfterTheTerminalShrinksTheDotsStayAboveItsBottomRow) {
  PtyTerminal terminal({kTarvol}, {.rows = 25, .cursor_row = 20, .environment = FastTones()});
  AfterSomeDots(terminal);
  const std::size_t seen = terminal.Output().size();
  terminal.Resize(60, 15);
  const std::string region = "\x1b[1;14r";
  ASSERT_TRUE(terminal.WaitFor(
      [&](const PtyTerminal& t) {
        const std::size_t at = t.Output().find(region, seen);
        if (at == std::string::npos) return false;
        const std::string after = t.Output().substr(at);
        return std::count(after.begin(), after.end(), '.') >= 130;
      },
      kLongWait))
      << terminal.Dump();
  terminal.Type("x");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  const std::string after = terminal.Output().substr(terminal.Output().find(region, seen));
  const std::regex low_row("\x1b\\[(1[5-9]|2[0-9]);");
  EXPECT_FALSE(std::regex_search(after, low_row)) << ::testing::PrintToString(after.substr(0, 300));
  EXPECT_EQ(terminal.Row(13), Repeat('.', 60)) << terminal.Dump();
  EXPECT_LE(terminal.Cursor().row, 14);
  ExpectGivenBack(terminal);
}

// Terminals reset the scrolling region when they are resized: the program
// sends it again and goes on.
TEST(ProgramEnd, AResizeSendsTheScrollingRegionAgain) {
  PtyTerminal terminal({kTarvol}, {.environment = FastTones()});
  AfterSomeDots(terminal);
  const std::size_t seen = terminal.Output().size();
  terminal.Resize(80, 30);
  ASSERT_TRUE(terminal.WaitFor(
      [seen](const PtyTerminal& t) { return t.Output().find("\x1b[1;24r", seen) != std::string::npos; }, kLongWait))
      << "the region was not sent again";
  terminal.Type("x");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  ExpectGivenBack(terminal);
}

// --- signals after the give-back ---

class SignalAfterTheGiveBack : public ::testing::TestWithParam<int> {};

// A signal that comes once the terminal is given back, while the audio
// device closes, finds the program's handlers still in place: the process
// ends as the program's end does, with status 0.
TEST_P(SignalAfterTheGiveBack, StillEndsWithStatusZero) {
  PtyTerminal terminal({kTarvol}, {.environment = FastTones()});
  AfterSomeDots(terminal);
  const std::size_t seen = terminal.Output().size();
  terminal.Type("x");
  ASSERT_TRUE(terminal.WaitFor(
      [seen](const PtyTerminal& t) { return t.Output().find("\x1b[?1036r", seen) != std::string::npos; }, kLongWait))
      << "no give-back";
  terminal.Signal(GetParam());
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  ExpectGivenBack(terminal);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAfterTheGiveBack, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// --- the terminal's output held ---

// The program's thread waits in a write to the terminal that cannot go out.
bool WriteHeld(const PtyTerminal& t) { return t.ProcessState() == 'S' && t.WaitChannel() == "wait_woken"; }

// Waiting for a tone's turn (on the silent clock, some quarter of a second),
// the dots written so far sent: nothing waits to be written.
bool BetweenTones(const PtyTerminal& t, std::size_t dots_before) {
  return DotsWritten(t) > dots_before && t.ProcessState() == 'S' && t.WaitChannel().find("futex") != std::string::npos;
}

// The walk at the real pace, its output held by the terminal at a moment
// when nothing waits to be written; then a key: the end's first write is the
// give-back's own text, and it waits.
void EndWhileTheOutputIsHeld(PtyTerminal& terminal, const std::string& program) {
  if (program != kTarvol) EnterSong(terminal, "1280");
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 2; }, kLongWait)) << terminal.Dump();
  const std::size_t dots = DotsWritten(terminal);
  ASSERT_TRUE(terminal.WaitForState([dots](const PtyTerminal& t) { return BetweenTones(t, dots); }, kLongWait))
      << terminal.WaitChannel();
  terminal.SuspendOutput();
  terminal.Type("x");
  ASSERT_TRUE(terminal.WaitForState(WriteHeld, kLongWait)) << "no write waits: " << terminal.WaitChannel();
}

struct HeldOutputCase {
  std::string name;
  std::string program;
  bool at_the_end;  // held while the end gives the terminal back, else while the dots go out
  int signal;
  int status;  // as in WayOut
};
void PrintTo(const HeldOutputCase& c, std::ostream* out) { *out << c.name; }

class HeldOutput : public ::testing::TestWithParam<HeldOutputCase> {};

// A signal that comes while a write to the terminal waits — the end's
// give-back, or the dots in the walk — ends the program at once, the output
// still held: what cannot be written is dropped and the modes are given
// back. A stop gives them back too, and after the continue the end is
// completed, screen and all.
TEST_P(HeldOutput, ASignalEndsTheProgramWithTheModesGivenBack) {
  const HeldOutputCase& c = GetParam();
  const bool stop = c.signal == SIGTSTP;
  PtyTerminal terminal({c.program}, {.environment = c.at_the_end ? RealTimeTones() : FastTones(), .job_control = stop});
  if (c.at_the_end) {
    EndWhileTheOutputIsHeld(terminal, c.program);
  } else {
    if (c.program != kTarvol) EnterSong(terminal, "1280");
    ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 3; }, kLongWait))
        << terminal.Dump();
    terminal.SuspendOutput();
    ASSERT_TRUE(terminal.WaitForState(WriteHeld, kLongWait)) << "no write waits: " << terminal.WaitChannel();
  }
  if (::testing::Test::HasFatalFailure()) return;
  terminal.Signal(c.signal);
  if (stop) {
    ASSERT_TRUE(terminal.WaitForState([](const PtyTerminal& t) { return t.ProcessState() == 'T'; }, kLongWait))
        << "not stopped";
    EXPECT_EQ(ModesDifference(terminal.Modes(), terminal.FoundModes()), "") << "stopped with the terminal raw";
    terminal.ResumeOutput();
    terminal.Signal(SIGCONT);
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
    ExpectGivenBack(terminal);
    return;
  }
  const std::optional<int> status = terminal.WaitForExit(kLongWait);
  terminal.ResumeOutput();
  ASSERT_EQ(status, c.status) << "the signal did nothing while the output was held";
  EXPECT_EQ(ModesDifference(terminal.Modes(), terminal.FoundModes()), "") << "the terminal's modes differ";
}

std::vector<HeldOutputCase> HeldOutputCases() {
  struct Signal {
    const char* name;
    int signal;
    int status;
  };
  const Signal at_the_end[] = {{"Term", SIGTERM, 0},
                               {"HangUp", SIGHUP, 0},
                               {"Quit", SIGQUIT, 0},
                               {"User1", SIGUSR1, 128 + SIGUSR1},
                               {"Stop", SIGTSTP, 0}};
  // kill -INT is Ctrl-Break: while a write waits nothing can act on it, so it ends the program.
  const Signal in_the_walk[] = {{"Term", SIGTERM, 0},
                                {"HangUp", SIGHUP, 0},
                                {"Quit", SIGQUIT, 0},
                                {"User1", SIGUSR1, 128 + SIGUSR1},
                                {"Break", SIGINT, 0}};
  std::vector<HeldOutputCase> cases;
  for (const std::string& program : {kTarvol, kTarvol2}) {
    const std::string edition = program == kTarvol ? "First" : "Second";
    for (const Signal& s : at_the_end)
      cases.push_back({s.name + std::string("AtTheEndOf") + edition, program, true, s.signal, s.status});
    for (const Signal& s : in_the_walk)
      cases.push_back({s.name + std::string("InTheWalkOf") + edition, program, false, s.signal, s.status});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldOutput, ::testing::ValuesIn(HeldOutputCases()),
                         [](const auto& info) { return info.param.name; });

// A resize while the end's give-back waits: once the output goes on, the
// program writes nothing after its give-back — no scrolling region that
// would freeze the shell's bottom row.
TEST(HeldOutputAtTheEnd, AResizeThenWritesNothingAfterTheGiveBack) {
  PtyTerminal terminal({kTarvol}, {.environment = RealTimeTones()});
  EndWhileTheOutputIsHeld(terminal, kTarvol);
  if (::testing::Test::HasFatalFailure()) return;
  terminal.Resize(80, 30);
  ASSERT_TRUE(terminal.WaitForState(WriteHeld, kLongWait)) << terminal.WaitChannel();
  terminal.ResumeOutput();
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  const std::string output = terminal.Output();
  const std::size_t give_back = output.rfind("\x1b[r");
  ASSERT_NE(give_back, std::string::npos);
  EXPECT_FALSE(std::regex_search(output.substr(give_back), std::regex("\x1b\\[[0-9]+;[0-9]+r")))
      << "a scrolling region after the give-back: " << ::testing::PrintToString(output.substr(give_back));
  ExpectGivenBack(terminal);
}

class HeldEndStopped : public ::testing::TestWithParam<std::string> {};

// A stop while the end's give-back waits on a held terminal: the modes go
// back, and the shell says so below the program's rows while the program is
// stopped. Once the output goes on and the program is continued, the end
// completes without taking the cursor back over the shell's lines.
TEST_P(HeldEndStopped, TheEndWritesNothingOverTheShellsLines) {
  const std::string& program = GetParam();
  PtyTerminal terminal({program}, {.environment = RealTimeTones(), .job_control = true});
  EndWhileTheOutputIsHeld(terminal, program);
  if (::testing::Test::HasFatalFailure()) return;
  terminal.Signal(SIGTSTP);
  ASSERT_TRUE(terminal.WaitForState([](const PtyTerminal& t) { return t.ProcessState() == 'T'; }, kLongWait))
      << "not stopped";
  EXPECT_EQ(ModesDifference(terminal.Modes(), terminal.FoundModes()), "") << "stopped with the terminal raw";
  terminal.ResumeOutput();
  const std::string shell_line = "[1]+  Stopped";
  terminal.Display("\r\n" + shell_line + "\r\n");
  const int shell_row = terminal.Cursor().row - 1;
  ASSERT_EQ(terminal.Row(shell_row), shell_line) << terminal.Dump();
  terminal.Signal(SIGCONT);
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  EXPECT_GT(terminal.Cursor().row, shell_row) << "the cursor went back over the shell's lines: " << terminal.Dump();
  EXPECT_EQ(terminal.Row(shell_row), shell_line) << terminal.Dump();
  ExpectGivenBack(terminal);
}

INSTANTIATE_TEST_SUITE_P(Editions, HeldEndStopped, ::testing::Values(kTarvol, kTarvol2),
                         [](const auto& info) { return info.param == kTarvol ? "First" : "Second"; });

}  // namespace
}  // namespace tarvol::testing

namespace tarvol::testing {
namespace {

// --- start-up under tight limits ---

struct LimitCase {
  std::string name;
  std::string limits;  // the shell's ulimit options before the program runs
  std::string output;  // what standard output holds, from its start
  std::string errors;  // what standard error holds, from its start
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class StartUpUnderLimits : public ::testing::TestWithParam<LimitCase> {};

// No terminal, the song number from a pipe that then ends: the run is the
// banner, the question and the answer, then the end of input. A limit that
// leaves no room for the audio device's thread is "Out of memory"; too few
// descriptors that can be raised are raised, and too few that cannot are
// said in one line; each with exit status 0, never an abort.
TEST_P(StartUpUnderLimits, EndsWithAClearAnswer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's runtime needs address space and descriptors of its own
  // (its checks open pipes), which these limits take away from it.
  GTEST_SKIP() << "not under a sanitizer";
#endif
  const LimitCase& c = GetParam();
  const DetachedRun run = RunWithoutTerminal({"/bin/sh", "-c", "ulimit " + c.limits + " && exec \"$0\"", kTarvol2},
                                             "1\r", FastTones(), kLongWait);
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_TRUE(run.output.starts_with(c.output)) << run.output;
  EXPECT_TRUE(run.errors.starts_with(c.errors)) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StartUpUnderLimits,
    ::testing::Values(LimitCase{"NoRoomForAThread", "-S -v 25000", "\r\nOut of memory in module TARVOL2  at address ",
                                ""},
                      LimitCase{"FewDescriptorsRaised", "-S -n 5", std::string(kBanner.front()), ""},
                      LimitCase{"TooFewDescriptors", "-n 12", "", "tarvol2: too few file descriptors"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvol::testing
