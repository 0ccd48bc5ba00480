/*
 * Drives RunProgramOn through start-up, main sequence and end on simulated ports with reduced
 * services, and checks both the visible output and the order of the steps. One log, shared by the
 * logging ports, the services and the machine's hooks, records that order. A test builds a
 * Machine, sets faults, redirection and keys before Run, because start-up examines them once, and
 * then reads the log, the screen and the counters. Time is a plain counter, so a key falls exactly
 * before, during or after the pause's wait.
 */
#include "runtime/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sound/virtual_tone_device.h"
#include "services/stream_errors.h"
#include "testing/scripted_keyboard.h"
#include "testing/sim_environment.h"
#include "testing/sim_screen.h"
#include "testing/sim_streams.h"
#include "testing/sim_system_resources.h"

namespace tarvol {
namespace {

using platform::PcKey;
using platform::StreamOutcome;
using Log = std::vector<std::string>;

// Ports that note the calls the end makes in the log, then forward to the
// simulated machine.
class LoggingScreen final : public platform::Screen {
 public:
  LoggingScreen(platform::SimScreen& screen, Log& log) : screen_(screen), log_(log) {}
  platform::ScreenGeometry Query() override { return screen_.Query(); }
  void TakeOver(int top, int bottom) override { screen_.TakeOver(top, bottom); }
  void WriteCells(int row, int column, std::span<const std::uint8_t> codes) override {
    screen_.WriteCells(row, column, codes);
  }
  void ScrollUp(int top, int bottom) override { screen_.ScrollUp(top, bottom); }
  void BlankRows(int top, int bottom) override { screen_.BlankRows(top, bottom); }
  void PlaceCursor(int row, int column) override { screen_.PlaceCursor(row, column); }
  void SetCursorShape(platform::CursorShape shape) override { screen_.SetCursorShape(shape); }
  void Bell() override { screen_.Bell(); }
  // The only screen call that is logged. The main sequence's dots arrive through WriteCells, so
  // "screen" entries in the log are the report's and the pause's texts alone.
  void WriteConsoleText(std::string_view bytes) override {
    log_.push_back("screen " + std::string(bytes));
    screen_.WriteConsoleText(bytes);
  }
  void Flush() override { screen_.Flush(); }
  void GiveBack(int row, int column) override { screen_.GiveBack(row, column); }

 private:
  platform::SimScreen& screen_;
  Log& log_;
};

class LoggingStreams final : public platform::StandardStreams {
 public:
  LoggingStreams(platform::SimStreams& streams, Log& log) : streams_(streams), log_(log) {}
  bool InputIsConsole() override { return streams_.InputIsConsole(); }
  bool OutputIsConsole() override { return streams_.OutputIsConsole(); }
  StreamOutcome ReadByte() override { return streams_.ReadByte(); }
  // Logged before it is forwarded, so a write that the stream then refuses still counts as an
  // attempt. Redirected main-sequence text passes here too and leaves its own entries.
  StreamOutcome Write(std::string_view bytes) override {
    log_.push_back("stream " + std::string(bytes));
    return streams_.Write(bytes);
  }

 private:
  platform::SimStreams& streams_;
  Log& log_;
};

class LoggingKeyboard final : public platform::Keyboard {
 public:
  LoggingKeyboard(platform::ScriptedKeyboard& keyboard, Log& log) : keyboard_(keyboard), log_(log) {}
  bool KeyWaiting() override { return keyboard_.KeyWaiting(); }
  PcKey TakeKey() override { return keyboard_.TakeKey(); }
  PcKey WaitForKey() override {
    log_.push_back("wait for key");
    return keyboard_.WaitForKey();
  }
  void EmptyTypeAhead() override {
    log_.push_back("empty type-ahead");
    keyboard_.EmptyTypeAhead();
  }

 private:
  platform::ScriptedKeyboard& keyboard_;
  Log& log_;
};

// The services reduced to what the run's steps need of them: each step is
// logged, and the main sequence's text goes to the screen at a cursor of its
// own, or to the stream while the output is redirected.
class FakeRunSteps final : public RunSteps, private ServiceOperations {
 public:
  // The location that errors raised through the operations carry. Its high half 0001 and low half
  // A2B4 appear in the reports as 0001:A2B4; errors without a location show 0000:0000 instead.
  static constexpr std::uint32_t kCallLocation = 0x0001A2B4;

  FakeRunSteps(platform::Screen& screen, platform::StandardStreams& streams, Log& log)
      : screen_(screen), streams_(streams), log_(log) {}

  // Faults to set before Run: a nonzero result makes start-up throw that error number, and the
  // flag makes the end's tone step raise error 57.
  int tone_start_up_result = 0;
  bool tone_end_step_raises = false;

  // Takes the starting cursor and the state of both streams once; later questions are answered
  // from these copies. On the 80 x 25 screen the lowest row used for text becomes 24.
  void ConsoleStart() override {
    log_.push_back("console start");
    const platform::ScreenGeometry geometry = screen_.Query();
    row_ = geometry.cursor_row;
    column_ = geometry.cursor_column;
    scroll_bottom_ = geometry.rows - 1;
    input_redirected_ = !streams_.InputIsConsole();
    output_redirected_ = !streams_.OutputIsConsole();
  }
  int ToneStartUp() override {
    log_.push_back("tone start-up");
    return tone_start_up_result;
  }
  void ToneReset() override { log_.push_back("tone reset"); }
  ServiceOperations& Operations() override { return *this; }
  bool InputRedirected() override { return input_redirected_; }
  bool OutputRedirected() override { return output_redirected_; }
  // Called for each 13, 10 the run writes once the console has started, keeping this cursor in
  // step with text that did not go through PrintText. At the scroll bottom the row stays, as the
  // text above moves up instead.
  void FollowReportLineEnd() override {
    column_ = 1;
    if (row_ < scroll_bottom_) ++row_;
  }
  void ToneEndStep() override {
    log_.push_back("tone end step");
    // Qualified because the member RaiseError would otherwise be chosen; this one is the services'
    // free function.
    if (tone_end_step_raises) tarvol::RaiseError(57);
  }
  void ConsoleRestore() override {
    log_.push_back("console restore");
    // The screen is given back only if PrintText has written to it, at the cursor that
    // FollowReportLineEnd has moved past the report.
    if (touched_) screen_.GiveBack(row_, column_);
  }

 private:
  // No main sequence in these tests draws, prompts, rounds, plays or polls, so fixed answers are
  // enough here.
  Single DrawIndex(Single) override { return 1; }
  Whole PromptSeed() override { return 0; }
  Whole RoundToWhole(Single x) override { return static_cast<Whole>(x); }
  void PlayTone(Whole, Single) override {}
  KeyText PollKey() override { return KeyText::None(); }
  void PrintText(std::string_view text) override {
    if (output_redirected_) {
      const StreamOutcome outcome = streams_.Write(text);
      // A refused write becomes a run-time error, as in a real service. This is how a failing
      // stream ends the main sequence in the middle of its dots.
      if (outcome.kind == StreamOutcome::Kind::kFailed) {
        RaiseError(RunTimeErrorForStreamFailure(outcome.os_error));
      }
      return;
    }
    touched_ = true;
    const std::vector<std::uint8_t> codes(text.begin(), text.end());
    screen_.WriteCells(row_, column_, codes);
    column_ += static_cast<int>(text.size());
    screen_.PlaceCursor(row_, column_);
  }
  void PrintLine(std::string_view text) override {
    PrintText(text);
    if (output_redirected_) {
      streams_.Write("\r\n");
    } else {
      FollowReportLineEnd();
      screen_.PlaceCursor(row_, column_);
    }
  }
  [[noreturn]] void EndProgram() override { tarvol::EndProgram(); }
  [[noreturn]] void RaiseError(int number) override {
    // The last member marks the location as valid; without it the run would report address 0.
    throw ProgramEnd{static_cast<ErrorCode>(number), kCallLocation, true};
  }

  platform::Screen& screen_;
  platform::StandardStreams& streams_;
  Log& log_;
  int row_ = 1, column_ = 1, scroll_bottom_ = 24;
  bool input_redirected_ = false, output_redirected_ = false, touched_ = false;
};

// An 80 x 25 screen with the cursor at row 5, column 1 when the program starts;
// keys are typed at moments of a clock that the pause's wait moves on by 1.
struct Machine {
  // Declaration order matters: the logging ports refer to the log and the simulated devices, and
  // the steps refer to the logging ports, so each must be declared after what it uses.
  Log log;
  std::uint64_t now = 0;
  platform::SimScreen screen{80, 25, 5, 1};
  platform::SimStreams streams;
  platform::ScriptedKeyboard keyboard{[this] { return now; },
                                      [this](std::uint64_t time) { now = std::max(now, time); }};
  platform::SimEnvironment environment;
  platform::SimSystemResources system;
  LoggingScreen logging_screen{screen, log};
  LoggingStreams logging_streams{streams, log};
  LoggingKeyboard logging_keyboard{keyboard, log};
  platform::VirtualToneDevice tone_device;  // reached only through the steps: never started
  FakeRunSteps steps{logging_screen, logging_streams, log};
  bool main_sequence_ran = false;

  // The hooks, the clock functions and the logging ports all refer to this very object, so a
  // Machine must be used where it was built and not copied. Moving the clock by 1 in the pause's
  // wait lets a key at time 1 count as typed during it.
  Machine() {
    system.on_pause_wait = [this] {
      log.push_back("pause wait");
      ++now;
    };
    system.on_give_back = [this] { log.push_back("give back"); };
  }

  int Run(std::string_view module_name, const MainSequence& main_sequence) {
    // Wraps the given sequence to note that start-up got as far as calling it. Capturing by
    // reference is fine because the run finishes before this function returns.
    const MainSequence noted = [&](ServiceOperations& ops) {
      main_sequence_ran = true;
      main_sequence(ops);
    };
    return RunProgramOn(module_name, noted,
                        platform::Ports{logging_screen, logging_keyboard, logging_streams, tone_device, environment},
                        system, steps);
  }

  // The log from the first entry that begins with `prefix`.
  Log LogFrom(std::string_view prefix) const {
    // When no entry begins with the prefix the result is an empty log, so comparing it with an
    // expected tail fails.
    auto first = std::find_if(log.begin(), log.end(),
                              [&](const std::string& entry) { return entry.starts_with(prefix); });
    return Log(first, log.end());
  }
};

// A screen row of 80 cells that shows `text`, then blanks.
std::string RowShowing(std::string_view text) {
  // Filling to the full 80 cells makes the comparison cover the blanks as well, so stray
  // characters after the text are caught.
  std::string row(text);
  row.resize(80, ' ');
  return row;
}

MainSequence DotsThenError(int dots, int error) {
  // Captures by value, since the returned sequence runs after this function's parameters are gone.
  return [=](ServiceOperations& ops) {
    for (int i = 0; i < dots; ++i) ops.PrintText(".");
    ops.RaiseError(error);
  };
}

MainSequence TypedThenBreak(std::string text) {
  return [=](ServiceOperations& ops) {
    ops.PrintText(text);
    BreakProgram();
  };
}

const std::string kStartUp[] = {"console start", "tone start-up", "tone reset"};

// The row count follows the line ends: the report starts with one (row 5 to 6) and closes with one
// (7), the pause's text starts with one (8), which leaves row 7 blank, and the last one after the
// key puts the cursor on row 9.
TEST(RunProgram, ErrorOnTheScreenIsReportedBelowTheDotsAndWaitsForAKey) {
  Machine m;
  m.keyboard.Type({'x', 0x2D}, 2);
  ASSERT_EQ(m.Run("TARVOL2 ", DotsThenError(28, 5)), 0);

  EXPECT_EQ(m.screen.Row(5), RowShowing(std::string(28, '.')));
  EXPECT_EQ(m.screen.Row(6), RowShowing("Illegal function call in module TARVOL2  at address 0001:A2B4"));
  EXPECT_EQ(m.screen.Row(7), RowShowing(""));
  EXPECT_EQ(m.screen.Row(8), RowShowing("Hit any key to return to system"));
  EXPECT_TRUE(m.screen.GivenBack());
  EXPECT_EQ(m.screen.CursorRow(), 9);
  EXPECT_EQ(m.screen.CursorColumn(), 1);
  EXPECT_EQ(m.keyboard.KeysLeft(), 0u);

  const Log expected = {
      "console start",   "tone start-up",
      "tone reset",      "screen \r\nIllegal function call in module TARVOL2  at address 0001:A2B4\r\n",
      "tone end step",   "screen \r\nHit any key to return to system",
      "pause wait",      "empty type-ahead",
      "wait for key",    "screen \r\n",
      "console restore", "give back",
  };
  EXPECT_EQ(m.log, expected);
}

// The clock is 0 when the pause begins and 1 after its wait, so emptying the type-ahead drops both
// 'a' and 'b'. Waiting then moves the clock to 2, where 'c' ends the pause.
TEST(RunProgram, PauseTakesOnlyAKeyTypedAfterItsWait) {
  Machine m;
  m.keyboard.Type({'a', 0x1E}, 0);  // typed while the music played
  m.keyboard.Type({'b', 0x30}, 1);  // typed during the pause's wait
  m.keyboard.Type({'c', 0x2E}, 2);  // the fresh key
  ASSERT_EQ(m.Run("TARVOL3 ", DotsThenError(3, 6)), 0);
  EXPECT_EQ(m.keyboard.Waits(), 1);
  EXPECT_EQ(m.keyboard.KeysLeft(), 0u);
  EXPECT_EQ(m.now, 2u);
}

TEST(RunProgram, BreakOnTheScreenFollowsTheTypedCharactersThenPauses) {
  Machine m;
  // Already waiting when the break comes, so the emptying before "*Break*" discards it; the key at
  // 2 is the one that ends the pause.
  m.keyboard.Type({'7', 0x08}, 0);
  m.keyboard.Type({' ', 0x39}, 2);
  ASSERT_EQ(m.Run("TARVOL2 ", TypedThenBreak("? 42")), 0);

  EXPECT_EQ(m.screen.Row(5), RowShowing("? 42*Break*"));
  EXPECT_EQ(m.screen.Row(6), RowShowing("Hit any key to return to system"));
  EXPECT_EQ(m.screen.CursorRow(), 7);
  EXPECT_EQ(m.screen.CursorColumn(), 1);
  // A break's text has no line end of its own: it continues the typed row, and the pause's leading
  // 13, 10 moves to the next one.
  const Log expected = {
      "empty type-ahead", "screen *Break*",   "tone end step", "screen \r\nHit any key to return to system",
      "pause wait",       "empty type-ahead", "wait for key",  "screen \r\n",
      "console restore",  "give back",
  };
  EXPECT_EQ(m.LogFrom("empty type-ahead"), expected);
}

// With output redirected the report goes to the stream and the pause is skipped, whether or not
// input is redirected too. After a break the output stops right at "*Break*", with no line end.
TEST(RunProgram, RedirectedStreamGetsTheExactBytesAndNothingWaits) {
  struct Case {
    std::string_view module_name;
    MainSequence main_sequence;
    bool input_redirected;
    std::string_view output;
  };
  const Case cases[] = {
      {"TARVOL2 ", DotsThenError(28, 5), false,
       "............................\r\nIllegal function call in module TARVOL2  at address 0001:A2B4\r\n"},
      {"TARVOL3 ", DotsThenError(2, 6), true, "..\r\nOverflow in module TARVOL3  at address 0001:A2B4\r\n"},
      {"TARVOL", DotsThenError(0, 7), false, "\r\nOut of memory in module TARVOL   at address 0001:A2B4\r\n"},
      {"TARVOL2 ", DotsThenError(0, 62), true,
       "\r\nInput past end of file in module TARVOL2  at address 0001:A2B4\r\n"},
      {"TARVOL3 ", DotsThenError(1, 57), false, ".\r\nDevice I/O error in module TARVOL3  at address 0001:A2B4\r\n"},
      {"TARVOL2 ", TypedThenBreak("? 42"), false, "? 42*Break*"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.streams.output_is_console = false;
    m.streams.input_is_console = !c.input_redirected;
    m.keyboard.Type({'x', 0x2D}, 0);
    ASSERT_EQ(m.Run(c.module_name, c.main_sequence), 0);
    EXPECT_EQ(m.streams.output, c.output);
    EXPECT_EQ(m.keyboard.Waits(), 0);
    EXPECT_EQ(m.system.pause_waits, 0);
    EXPECT_FALSE(m.screen.TakenOver());
    EXPECT_EQ(m.LogFrom("tone end step"), (Log{"tone end step", "console restore", "give back"}));
  }
}

// Report and pause are decided separately: output is still the console, so the report is shown
// there, but a redirected input alone is enough to skip the pause.
TEST(RunProgram, RedirectedInputAloneLeavesTheReportOnTheScreenWithoutAPause) {
  Machine m;
  m.streams.input_is_console = false;
  ASSERT_EQ(m.Run("TARVOL2 ", DotsThenError(4, 62)), 0);
  EXPECT_EQ(m.screen.Row(5), RowShowing("...."));
  EXPECT_EQ(m.screen.Row(6), RowShowing("Input past end of file in module TARVOL2  at address 0001:A2B4"));
  EXPECT_EQ(m.screen.Row(7), RowShowing(""));
  EXPECT_EQ(m.screen.CursorRow(), 7);
  EXPECT_EQ(m.system.pause_waits, 0);
  EXPECT_EQ(m.keyboard.Waits(), 0);
  EXPECT_TRUE(m.streams.output.empty());
}

TEST(RunProgram, EndProgramWritesNothingAndDoesNotWait) {
  Machine m;
  m.keyboard.Type({'x', 0x2D}, 0);
  ASSERT_EQ(m.Run("TARVOL  ",
                  [](ServiceOperations& ops) {
                    ops.PrintText("...");
                    ops.EndProgram();
                  }),
            0);
  const Log expected = {"console start", "tone start-up",   "tone reset",
                        "tone end step", "console restore", "give back"};
  EXPECT_EQ(m.log, expected);
  // The key is still there because a normal end neither empties the type-ahead nor pauses.
  EXPECT_EQ(m.keyboard.KeysLeft(), 1u);
  EXPECT_EQ(m.screen.CursorRow(), 5);
  EXPECT_EQ(m.screen.CursorColumn(), 4);
}

// These errors come after the console has started, so they get the full form, with address
// 0000:0000 because no call raised them. The end undoes only what was reached: when the tone
// storage fails, the tone output never counts as started and its end step is left out.
TEST(RunProgram, StartUpStorageAndStackFailuresAreFullReports) {
  struct Case {
    std::string_view name;
    void (*fault)(Machine&);
    Log log;
  };
  const std::string no_memory = "stream \r\nOut of memory in module TARVOL   at address 0000:0000\r\n";
  const Case cases[] = {
      {"tone storage",
       [](Machine& m) { m.steps.tone_start_up_result = 7; },
       {"console start", "tone start-up", no_memory, "console restore", "give back"}},
      {"text storage",
       [](Machine& m) { m.system.text_storage_available = false; },
       {"console start", "tone start-up", no_memory, "tone end step", "console restore", "give back"}},
      {"stack",
       [](Machine& m) { m.system.stack_bytes = kMainSequenceStackBytes - 1; },
       {"console start", "tone start-up", "tone reset",
        "stream \r\nOut of stack space in module TARVOL   at address 0000:0000\r\n", "tone end step", "console restore",
        "give back"}},
  };
  for (const Case& c : cases) {
    Machine m;
    m.streams.output_is_console = false;
    c.fault(m);
    ASSERT_EQ(m.Run("TARVOL  ", DotsThenError(1, 5)), 0) << c.name;
    EXPECT_FALSE(m.main_sequence_ran) << c.name;
    EXPECT_EQ(m.log, c.log) << c.name;
  }
}

// The console has not started when these are thrown, so the text goes to standard output even
// though that is the console here, and neither a pause nor a console restore follows.
TEST(RunProgram, FatalStartUpErrorsAreShortReportsWithNothingElse) {
  struct Case {
    void (*fault)(Machine&);
    std::string_view output;
  };
  const Case cases[] = {
      {[](Machine& m) { m.system.version_sufficient = false; }, "\r\nRequires DOS 2.10 or later\r\n"},
      {[](Machine& m) { m.system.program_fits = false; }, "\r\nOut of memory\r\n"},
      {[](Machine& m) { m.system.memory_claim = platform::SystemResources::MemoryClaim::kArenaDamaged; },
       "\r\nDOS memory-arena error\r\n"},
      {[](Machine& m) { m.system.memory_claim = platform::SystemResources::MemoryClaim::kFailed; },
       "\r\nFar heap corrupt\r\n"},
  };
  for (const Case& c : cases) {
    Machine m;  // both streams the console: still no pause
    m.keyboard.Type({'x', 0x2D}, 0);
    c.fault(m);
    ASSERT_EQ(m.Run("TARVOL3 ", DotsThenError(1, 5)), 0);
    EXPECT_FALSE(m.main_sequence_ran);
    EXPECT_EQ(m.streams.output, c.output);
    EXPECT_EQ(m.log, (Log{"stream " + std::string(c.output), "give back"}));
    EXPECT_EQ(m.keyboard.KeysLeft(), 1u);
  }
}

TEST(RunProgram, SystemThatRunsNoProgramsEndsSilently) {
  Machine m;
  m.system.runs_programs = false;
  // Set so that an echo would show: the refusal comes before NO87 is looked at.
  m.environment.strings = {"NO87=yes"};
  ASSERT_EQ(m.Run("TARVOL  ", DotsThenError(1, 5)), 0);
  EXPECT_FALSE(m.main_sequence_ran);
  EXPECT_TRUE(m.streams.output.empty());
  EXPECT_EQ(m.log, Log{"give back"});
}

TEST(RunProgram, No87EchoComesBeforeEverythingElse) {
  struct Case {
    std::vector<std::string> environment;
    std::string_view echo;
  };
  // Only spaces after "=" are skipped, so a tab stays. The first entry with the exact name decides
  // even if its value is blank, which is why "NO87=later" is not echoed after an empty "NO87=".
  const Case cases[] = {
      {{"PATH=/bin", "NO87=x87 off"}, "x87 off\r\n"},
      {{"NO87=   spaces before, not after  "}, "spaces before, not after  \r\n"},
      {{"NO87=\tTab"}, "\tTab\r\n"},
      {{"NO87=first", "NO87=second"}, "first\r\n"},
      {{"NO87="}, ""},
      {{"NO87=    "}, ""},
      {{"NO87=", "NO87=later"}, ""},
      {{"no87=lower case"}, ""},
      {{"XNO87=prefixed"}, ""},
      {{"NO87"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    Machine m;
    m.streams.output_is_console = false;
    m.environment.strings = c.environment;
    ASSERT_EQ(m.Run("TARVOL  ",
                    [](ServiceOperations& ops) {
                      ops.PrintText("..");
                      ops.EndProgram();
                    }),
              0);
    EXPECT_EQ(m.streams.output, std::string(c.echo) + "..") << c.environment.size();
    if (!c.echo.empty()) {
      EXPECT_EQ(m.log.front(), "stream " + std::string(c.echo));
    }
  }
}

TEST(RunProgram, StreamFailureWhileTheReportIsWrittenStartsNoSecondReport) {
  struct Case {
    std::size_t budget;          // bytes the stream takes before it fails
    MainSequence main_sequence;  // the 11th dot fails and raises 57; the report fails in its turn
    std::string_view output;
  };
  // With 25 bytes the 20 dots and the 13, 10 take 22, which leaves three for "Ill". With 22 the
  // typed text uses up everything, so the break's text is attempted but none of it gets through.
  const Case cases[] = {
      {10, DotsThenError(20, 5), ".........."},
      {25, DotsThenError(20, 5), "....................\r\nIll"},
      {22, TypedThenBreak("......................"), "......................"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.streams.output_is_console = false;
    m.streams.write_budget = c.budget;
    m.streams.write_error = EPIPE;
    ASSERT_EQ(m.Run("TARVOL2 ", c.main_sequence), 0);
    EXPECT_EQ(m.streams.output, c.output);
    const Log tail = m.LogFrom("tone end step");
    EXPECT_EQ(tail, (Log{"tone end step", "console restore", "give back"}));
    // Counts attempts by how their entries begin; plain dots match neither prefix. A failure
    // during the report that started another report would make this 2.
    const auto reports = std::count_if(m.log.begin(), m.log.end(), [](const std::string& entry) {
      return entry.starts_with("stream \r\n") || entry.starts_with("stream *Break*");
    });
    EXPECT_EQ(reports, 1);
  }
}

// The error 57 from the tone step is swallowed for that step alone: it adds nothing to the output,
// and the console restore and the give-back still run.
TEST(RunProgram, ErrorInsideAnEndStepIsDroppedAndTheEndGoesOn) {
  Machine m;
  m.streams.output_is_console = false;
  m.steps.tone_end_step_raises = true;
  ASSERT_EQ(m.Run("TARVOL2 ", DotsThenError(2, 5)), 0);
  EXPECT_EQ(m.streams.output, "..\r\nIllegal function call in module TARVOL2  at address 0001:A2B4\r\n");
  EXPECT_EQ(m.LogFrom("tone end step"), (Log{"tone end step", "console restore", "give back"}));
}

// A failed allocation in the main sequence is reported as error 7 in the full form, with a module
// and address 0, and not as the short fatal start-up text.
TEST(RunProgram, HeapExhaustionIsOutOfMemory) {
  Machine m;
  m.streams.output_is_console = false;
  ASSERT_EQ(m.Run("TARVOL  ", [](ServiceOperations&) { throw std::bad_alloc(); }), 0);
  EXPECT_EQ(m.streams.output, "\r\nOut of memory in module TARVOL   at address 0000:0000\r\n");
}

// An exception the run does not know skips the report and the end sequence, but the system is
// given back exactly once before the exception reaches the caller.
TEST(RunProgram, FaultThatIsNoProgramEndStillGivesEverythingBack) {
  Machine m;
  EXPECT_THROW(m.Run("TARVOL  ", [](ServiceOperations&) { throw std::logic_error("a fault"); }), std::logic_error);
  EXPECT_EQ(m.system.give_backs, 1);
}

TEST(RunProgram, MainSequenceRunsInArithmeticModeAndTheFoundModeComesBack) {
  Machine m;
  // A mode other than the one the run sets, so that both the change on entry and the return to the
  // caller's mode can be seen. The initial -1 would remain if the main sequence never ran.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  int rounding_in_main_sequence = -1;
  const int status = m.Run("TARVOL  ", [&](ServiceOperations& ops) {
    rounding_in_main_sequence = std::fegetround();
    ops.EndProgram();
  });
  // Read before rounding is set back to nearest, which is done ahead of the checks so that they
  // and later tests do not run rounding upward.
  const int rounding_after = std::fegetround();
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rounding_in_main_sequence, FE_TONEAREST);
  EXPECT_EQ(rounding_after, FE_UPWARD);
}

}  // namespace
}  // namespace tarvol
