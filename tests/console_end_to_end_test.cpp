// The console on a real terminal: console_probe in a pseudo-terminal with
// libvterm as the terminal, and with its output redirected or no terminal
// at all.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/terminal_screens.h"
#include "tests/test_files.h"

namespace tarvol::testing {
namespace {

// Waits, at most `limit`, for the probe to have written its report: a whole
// line.
bool WaitForReport(const std::string& path, std::chrono::milliseconds limit = kDefaultWait) {
  return WaitForFile(
      path, [](const std::string& text) { return !text.empty() && text.back() == '\n'; }, limit);
}

const std::string kProbe = CONSOLE_PROBE;

std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

std::string Steps(const char* name, int n) { return std::string(name) + ":" + std::to_string(n); }

class DotsOnTheTerminal : public ::testing::TestWithParam<Size> {};

// Started with the cursor on the bottom row (as after typing the command at
// the foot of the screen): nothing shows until the first dot; the dots then
// fill rows of the full width, scrolling every row but the bottom one, which
// keeps what it showed; at the end the cursor is visible after the last dot.
TEST_P(DotsOnTheTerminal, FillRowsScrollAboveTheBottomRowAndEndAfterTheLastDot) {
  // Plain variables, not a structured binding: lambdas below use them.
  const int columns = GetParam().columns, rows = GetParam().rows;
  const ScratchDirectory scratch;
  const std::string report = scratch.File("report");
  PtyTerminal terminal(
      {kProbe, "report:" + report, "wait", Steps("dots", columns + 5)},
      {.columns = columns, .rows = rows, .screen = LabelledScreen(rows), .cursor_row = rows, .cursor_column = 1});
  ASSERT_TRUE(WaitForReport(report)) << terminal.Dump();
  EXPECT_EQ(terminal.Output(), "\x1b[?1036s\x1b[?1036h\x1b[6n")
      << "only the Alt mode of an xterm and the question where the cursor stands";
  for (int row = 1; row < rows; ++row) EXPECT_EQ(terminal.Row(row), "row " + std::to_string(row));
  EXPECT_TRUE(terminal.Cursor().visible);

  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  const std::string output = terminal.Output();
  EXPECT_EQ(VisibleText(output.substr(0, output.find('.'))), "\n") << "the pending scroll, no text";
  EXPECT_EQ(terminal.ScrolledOff(), (std::vector<std::string>{"row 1", "row 2"}));
  for (int row = 1; row <= rows - 3; ++row) EXPECT_EQ(terminal.Row(row), "row " + std::to_string(row + 2));
  EXPECT_EQ(terminal.Row(rows - 2), Repeat('.', columns));
  EXPECT_EQ(terminal.Row(rows - 1), Repeat('.', 5));
  EXPECT_EQ(terminal.Row(rows), "BOTTOM ROW");
  const CursorState cursor = terminal.Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, rows - 1);
  EXPECT_EQ(cursor.column, 6);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DotsOnTheTerminal, ::testing::Values(Size{80, 25}, Size{50, 12}), [](const auto& info) {
  return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
});

TEST(ConsoleOnTheTerminal, StartsAtTheCursorAndClearsNothing) {
  PtyTerminal terminal({kProbe, "text:abc", "dots:2"},
                       {.screen = {"first", "second", "third"}, .cursor_row = 2, .cursor_column = 7});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  EXPECT_EQ(terminal.Row(1), "first");
  EXPECT_EQ(terminal.Row(2), "secondabc..");
  EXPECT_EQ(terminal.Row(3), "third");
  EXPECT_EQ(terminal.Cursor().row, 2);
  EXPECT_EQ(terminal.Cursor().column, 12);
}

// The report of a run-time error goes out as the system's console output:
// at the cursor, with the whole display scrolling, the bottom row too.
TEST(ConsoleOnTheTerminal, AReportScrollsTheWholeDisplay) {
  PtyTerminal terminal({kProbe, "dots:3", "console:\r\nIllegal function call\r\n"},
                       {.screen = LabelledScreen(25), .cursor_row = 25, .cursor_column = 1});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  EXPECT_EQ(terminal.Row(22), "row 24");
  EXPECT_EQ(terminal.Row(23), "...");
  EXPECT_EQ(terminal.Row(24), "Illegal function call");
  EXPECT_EQ(terminal.Row(25), "");
  EXPECT_EQ(terminal.Cursor().row, 24) << "the console's cursor stayed on the region's bottom row";
  EXPECT_EQ(terminal.Cursor().column, 1);
}

TEST(ConsoleOnTheTerminal, ALineOf66CharactersAfter14And15Dots) {
  const std::string farewell = Repeat('F', 66);
  PtyTerminal terminal({kProbe, "dots:14", "line:" + farewell, "dots:15", "line:" + farewell}, {.screen = {"above"}});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  EXPECT_EQ(terminal.Row(2), Repeat('.', 14) + farewell);
  EXPECT_EQ(terminal.Row(3), Repeat('.', 15));
  EXPECT_EQ(terminal.Row(4), farewell);
  EXPECT_EQ(terminal.Row(5), "");
  EXPECT_EQ(terminal.Cursor().row, 5);
  EXPECT_EQ(terminal.Cursor().column, 1);
}

TEST(ConsoleOnTheTerminal, GlyphsOfCodePage437) {
  PtyTerminal utf8({kProbe, "code:1", "code:130", "code:127", "code:219", "code:0", "code:176"});
  ASSERT_EQ(utf8.WaitForExit(), 0);
  EXPECT_EQ(utf8.Row(1), "☺é⌂█ ░");
  EXPECT_EQ(utf8.Output().find('\x01'), std::string::npos) << "no raw control byte reaches the terminal";

  // Where the locale is not UTF-8 the terminal gets its 8-bit characters.
  PtyTerminal ascii({kProbe, "code:1", "code:65", "code:130"}, {.environment = {"LC_ALL=C"}});
  ASSERT_EQ(ascii.WaitForExit(), 0);
  EXPECT_EQ(ascii.Row(1), "?A?");
}

TEST(ConsoleOnTheTerminal, TheEditorsCursorShapeIsGivenBack) {
  const ScratchDirectory scratch;
  const std::string report = scratch.File("report");
  PtyTerminal terminal({kProbe, "text:? ", "show:overwrite", "report:" + report, "wait", "show:insert",
                        "report:" + report + "2", "wait"});
  ASSERT_TRUE(WaitForReport(report)) << terminal.Dump();
  // The report may come before the terminal has drawn the new shape: wait
  // for it, within the bounded wait.
  EXPECT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return t.Cursor().visible && t.Cursor().shape == 2; }))
      << "underline while overwriting";
  EXPECT_EQ(terminal.Cursor().column, 3);
  terminal.Type("a");
  ASSERT_TRUE(WaitForReport(report + "2")) << terminal.Dump();
  EXPECT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return t.Cursor().visible && t.Cursor().shape == 1; }))
      << "block while inserting";
  terminal.Type("b");
  ASSERT_EQ(terminal.WaitForExit(), 0);
  EXPECT_TRUE(terminal.Cursor().visible);
  EXPECT_TRUE(
      terminal.Output().ends_with("\x1b"
                                  "7\x1b[r\x1b"
                                  "8\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1036r\x1b[1;3H"))
      << "region, autowrap, the terminal's own shape, the cursor shown, the Alt mode, then the cursor at the console's";
  EXPECT_EQ(terminal.Cursor().row, 1);
  EXPECT_EQ(terminal.Cursor().column, 3);
}

// The terminal's modes, as `stty -g` prints them, are the same after the run.
TEST(ConsoleOnTheTerminal, TheTerminalIsGivenBackAsItWasFound) {
  const ScratchDirectory scratch;
  const std::string before = scratch.File("before"), after = scratch.File("after");
  PtyTerminal terminal({"/bin/sh", "-c", "stty -g > " + before + "; " + kProbe + " dots:3 line:x; stty -g > " + after});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  EXPECT_FALSE(ReadFile(before).empty());
  EXPECT_EQ(ReadFile(before), ReadFile(after));
}

// Keys wait in the terminal's queue: the cursor is asked for all the same,
// its answer found behind them and the keys put back, so that the console
// starts where the shell's cursor stands (below the echo of "42" and Enter)
// and the keys are still read, in order. Where the system lets no program
// put keys back, the cursor is not asked for over them and the console
// takes the bottom row.
TEST(ConsoleOnTheTerminal, TypeAheadSurvivesTheCursorQuestion) {
  const ScratchDirectory scratch;
  const std::string report = scratch.File("report");
  PtyTerminal terminal({kProbe, "report:" + report}, {.screen = {"prompt"}, .type_ahead = "42\r"});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  const std::string text = ReadFile(report);
  const bool asked = KeysCanBePutBack();
  EXPECT_NE(text.find(asked ? "row 3 column 1 " : "row 24 column 1 "), std::string::npos) << text;
  EXPECT_EQ(terminal.Output().find("\x1b[6n") != std::string::npos, asked);
  EXPECT_TRUE(text.ends_with("typed 34 32 0d\n")) << "Enter is a carriage return again: " << text;
}

TEST(ConsoleOnTheTerminal, ATerminalThatNeverAnswersStillWorks) {
  const ScratchDirectory scratch;
  const std::string report = scratch.File("report");
  PtyTerminal terminal({kProbe, "report:" + report, "dots:3"},
                       {.screen = LabelledScreen(25), .cursor_row = 10, .cursor_column = 4, .answer_queries = false});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  EXPECT_NE(ReadFile(report).find("row 24 column 1 width 80 rows 25 scroll 1"), std::string::npos)
      << "taken to stand on the bottom row: " << ReadFile(report);
  EXPECT_EQ(terminal.Row(1), "row 2");
  EXPECT_EQ(terminal.Row(23), "row 24");
  EXPECT_EQ(terminal.Row(24), "...");
  EXPECT_EQ(terminal.Row(25), "BOTTOM ROW");
  EXPECT_TRUE(terminal.Cursor().visible);
}

TEST(ConsoleOnTheTerminal, ADumbTerminalGetsTextAndLineEndsOnly) {
  PtyTerminal terminal({kProbe, "dots:85", "line:", "text:end"}, {.screen = {"before"}, .environment = {"TERM=dumb"}});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  EXPECT_EQ(terminal.Output().find('\x1b'), std::string::npos) << "no control sequence at all";
  EXPECT_EQ(terminal.Row(1), "before");
  EXPECT_EQ(terminal.Row(2), Repeat('.', 80));
  EXPECT_EQ(terminal.Row(3), Repeat('.', 5));
  EXPECT_EQ(terminal.Row(4), "end");
}

// Moves on a dumb terminal: to the left by writing the row again from column
// 1, up by starting a new line.
TEST(ConsoleOnTheTerminal, ADumbTerminalMovesByRewritingTheRow) {
  PtyTerminal terminal({kProbe, "text:abc", "code:29", "code:29", "text:X", "code:30", "text:Y"},
                       {.screen = {"before"}, .environment = {"TERM=dumb"}});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  EXPECT_EQ(terminal.Output().find('\x1b'), std::string::npos);
  EXPECT_EQ(terminal.Row(2), "aXc");
  EXPECT_EQ(terminal.Row(3), "  Y");
}

TEST(ConsoleOnTheTerminal, RedirectedOutputGetsTheExactBytesAndTheScreenNothing) {
  const ScratchDirectory scratch;
  const std::string file = scratch.File("out");
  PtyTerminal terminal({kProbe, "line:Melodrift", "line:", "line:Please enter", "dots:161"},
                       {.screen = {"shell"}, .stdout_path = file});
  ASSERT_EQ(terminal.WaitForExit(), 0) << terminal.Dump();
  EXPECT_EQ(ReadFile(file), "Melodrift\r\n\r\nPlease enter\r\n" + Repeat('.', 80) + "\r\n" + Repeat('.', 80) + "\r\n.");
  EXPECT_EQ(terminal.Output(), "\x1b[?1036s\x1b[?1036h\x1b[6n\x1b[?1036r")
      << "the screen is not touched; only the Alt mode of an xterm is taken and given back";
  EXPECT_EQ(terminal.Row(1), "shell");
  EXPECT_EQ(terminal.Row(2), "");
}

TEST(ConsoleOnTheTerminal, WithoutAnyTerminalTheOutputStillComes) {
  const DetachedRun run = RunWithoutTerminal({kProbe, "line:abc", "wait", "dots:81"}, "k");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "abc\r\n" + Repeat('.', 80) + "\r\n.");
  EXPECT_EQ(run.errors, "");
}

}  // namespace
}  // namespace tarvol::testing
