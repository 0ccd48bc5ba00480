// The programs' keys on a real terminal: the song number typed and edited,
// the keys typed ahead, the keys that end the walk, Ctrl-Break, the rejected
// lines, the editor's cursor shapes and the standard input from a file.

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"

namespace tarvol::testing {
namespace {

constexpr const char* kLeft = "\x1b[D";
constexpr const char* kRight = "\x1b[C";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kEnd = "\x1b[F";
constexpr const char* kIns = "\x1b[2~";
constexpr const char* kBackspace = "\x7f";

// Where the question stands on a screen that was empty at the start: below
// the five banner lines.
constexpr int kQuestionRow = 6;
const std::string kQuestionShown = kQuestion.substr(0, kQuestion.size() - 1);  // its trailing blank cut off

// The second edition waiting at "? " for the song number, the cursor on the
// line.
void WaitForTheQuestion(PtyTerminal& terminal) {
  ASSERT_TRUE(terminal.WaitFor(
      [](const PtyTerminal& t) {
        const CursorState cursor = t.Cursor();
        return t.Row(kQuestionRow) == kQuestionShown && cursor.visible && cursor.row == kQuestionRow &&
               cursor.column == static_cast<int>(kQuestion.size()) + 1;
      },
      kLongWait))
      << terminal.Dump();
}

// The line accepted: the prompt is over and the walk's dots begin on the
// row below `row`.
void WaitForTheWalk(PtyTerminal& terminal, int row) {
  ASSERT_TRUE(terminal.WaitFor([row](const PtyTerminal& t) { return AllDots(t.Row(row + 1)); }, kLongWait))
      << terminal.Dump();
}

struct EditCase {
  const char* name;
  std::vector<std::string> keys;  // typed one after the other after the question
  std::string line;               // the line shown, and accepted, at Enter
};
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class EditingTheSongNumber : public ::testing::TestWithParam<EditCase> {};

// The line the editor shows at Enter is the line it accepts: the prompt ends
// and the walk begins on the next row.
TEST_P(EditingTheSongNumber, LineShownIsAccepted) {
  const EditCase& c = GetParam();
  PtyTerminal terminal({kTarvol2}, {.environment = FastTones()});
  WaitForTheQuestion(terminal);
  for (const std::string& key : c.keys) terminal.Type(key);
  terminal.Type("\r");
  WaitForTheWalk(terminal, kQuestionRow);
  EXPECT_EQ(terminal.Row(kQuestionRow), kQuestion + c.line);
  terminal.Type("k");
  EXPECT_EQ(terminal.WaitForExit(kLongWait), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, EditingTheSongNumber,
                         ::testing::Values(EditCase{"LeftLeftBackspace", {"1234", kLeft, kLeft, kBackspace}, "134"},
                                           EditCase{"LeftOverwrites", {"129", kLeft, "3"}, "123"},
                                           EditCase{"HomeInsInserts", {"234", kHome, kIns, "1"}, "1234"},
                                           EditCase{"HomeBackspaceDeletesTheFirst", {"42", kHome, kBackspace}, "2"},
                                           EditCase{
                                               "RightEndsInsertMode", {"17", kHome, kIns, "3", kRight, "9"}, "319"},
                                           EditCase{"HomeThenEnd", {"12", kHome, "3", kEnd, "4"}, "324"},
                                           EditCase{"KeyByKeyOrAllAtOnce", {"9\x1b[D\x1b[2~8\x1b[H\x7f"}, "9"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line longer than the rest of the row wraps onto the next one, the
// region scrolling when the question stands on its bottom row; the cursor
// moves back over the row's end, and the line is rewritten across both rows.
// The line end after Enter starts from the row the cursor stood on, so the
// dots begin on the line's second row, over its end.
TEST(EditingALongLine, WrapsScrollsAndMovesBackOverTheRowEnd) {
  std::vector<std::string> screen(24, "");
  screen.push_back("BOTTOM ROW");
  PtyTerminal terminal({kTarvol2},
                       {.screen = screen, .cursor_row = 25, .cursor_column = 1, .environment = FastTones()});
  const int start = static_cast<int>(kQuestion.size()) + 1;  // the line's first column on the question row
  const auto cursor_at = [](int row, int column) {
    return [row, column](const PtyTerminal& t) {
      const CursorState cursor = t.Cursor();
      return cursor.visible && cursor.row == row && cursor.column == column;
    };
  };
  ASSERT_TRUE(terminal.WaitFor(cursor_at(24, start), kLongWait)) << terminal.Dump();
  // 40 blanks and 12345: the row takes the blanks and "12", the next "345".
  const std::string blanks(80 - start - 1, ' ');
  terminal.Type(blanks + "12345");
  ASSERT_TRUE(terminal.WaitFor(cursor_at(24, 4), kLongWait)) << terminal.Dump();
  EXPECT_EQ(terminal.Row(23), kQuestion + blanks + "12");
  EXPECT_EQ(terminal.Row(24), "345");

  terminal.Type(std::string(kLeft) + kLeft + kLeft);
  ASSERT_TRUE(terminal.WaitFor(cursor_at(24, 1), kLongWait)) << terminal.Dump();
  terminal.Type(kLeft);
  ASSERT_TRUE(terminal.WaitFor(cursor_at(23, 80), kLongWait)) << "back over the row's end\n" << terminal.Dump();
  terminal.Type(kBackspace);
  ASSERT_TRUE(terminal.WaitFor(cursor_at(23, 79), kLongWait)) << terminal.Dump();
  EXPECT_EQ(terminal.Row(23), kQuestion + blanks + "23");
  EXPECT_EQ(terminal.Row(24), "45");

  terminal.Type("\r");
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return AllDots(t.Row(24)); }, kLongWait)) << terminal.Dump();
  EXPECT_EQ(terminal.Row(22), kBanner.back());
  EXPECT_EQ(terminal.Row(23), kQuestion + blanks + "23") << "no scroll: the line end came from this row";
  EXPECT_EQ(terminal.Row(25), "BOTTOM ROW");
  terminal.Type("k");
  EXPECT_EQ(terminal.WaitForExit(kLongWait), 0);
}

struct TypeAheadCase {
  const char* name;
  std::string program;
  std::string ahead;  // typed before the program starts
  std::string after;  // typed once the question is there ("" for nothing)
  std::string line;
  int question_row;  // below the banner, which starts where the echo left the cursor
};
void PrintTo(const TypeAheadCase& c, std::ostream* out) { *out << c.name; }

class KeysTypedAhead : public ::testing::TestWithParam<TypeAheadCase> {};

// Keys typed before the question are the start of the line; an Enter among
// them ends it at once. They wait in the terminal's queue: the program asks
// where the cursor stands all the same and puts them back, so it starts
// where the shell's cursor stood, after their echo, and leaves no blank rows
// above. Where the system lets no program put keys back it does not ask
// over them (the answer would come behind them) and starts on the bottom
// row, below everything on the screen.
TEST_P(KeysTypedAhead, AreTheStartOfTheLine) {
  const TypeAheadCase& c = GetParam();
  PtyTerminal terminal({c.program}, {.type_ahead = c.ahead, .environment = FastTones()});
  ASSERT_TRUE(terminal.WaitForOutput(kQuestion, kLongWait)) << terminal.Dump();
  terminal.Type(c.after);
  ASSERT_TRUE(terminal.WaitFor(
      [](const PtyTerminal& t) {
        const int row = FindRow(t, kQuestion);
        return row > 0 && AllDots(t.Row(row + 1));
      },
      kLongWait))
      << terminal.Dump();
  const int row = FindRow(terminal, kQuestion);
  EXPECT_EQ(terminal.Row(row), kQuestion + c.line);
  if (KeysCanBePutBack()) {
    EXPECT_EQ(row, c.question_row) << "the banner starts where the shell's cursor stood";
  } else {
    EXPECT_EQ(row, terminal.Rows() - 2) << "the walk's first row is the one above the bottom row";
  }
  terminal.Type("k");
  EXPECT_EQ(terminal.WaitForExit(kLongWait), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysTypedAhead,
                         ::testing::Values(TypeAheadCase{"ThenMore", kTarvol2, "42", "7\r", "427", 6},
                                           TypeAheadCase{"WithTheEnter", kTarvol2, "42\r", "", "42", 7},
                                           TypeAheadCase{"ThirdEdition", kTarvol3, "42\r", "", "42", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// A key typed after the Enter waits for the walk, whose first poll sees it:
// the walk ends before its first dot.
TEST(KeysTypedAheadOfTheWalk, EndItBeforeTheFirstDot) {
  PtyTerminal terminal({kTarvol2}, {.type_ahead = "42\rx", .environment = FastTones()});
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  const int row = FindRow(terminal, kQuestion);
  ASSERT_GT(row, 0) << terminal.Dump();
  EXPECT_EQ(terminal.Row(row), kQuestion + "42");
  EXPECT_EQ(terminal.Row(row + 1), "");
  EXPECT_EQ(DotsWritten(terminal), 0u);
}

struct LeftUnreadCase {
  const char* name;
  std::string program;
  std::string ahead;  // typed before the program starts
  std::string left;   // what the shell reads after the program
};
void PrintTo(const LeftUnreadCase& c, std::ostream* out) { *out << c.name; }

class KeysTypedAheadAndLeftUnread : public ::testing::TestWithParam<LeftUnreadCase> {};

// The program takes only the keys it reads — the song number's line, the key
// that ends the walk at its first poll — and leaves the rest in the
// terminal's queue for the shell, as the PC's keyboard buffer keeps every key
// a program does not read.
TEST_P(KeysTypedAheadAndLeftUnread, StayForTheShell) {
  const LeftUnreadCase& c = GetParam();
  PtyTerminal terminal({c.program}, {.type_ahead = c.ahead, .environment = FastTones(), .shell_after = true});
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  EXPECT_EQ(terminal.LeftForTheShell(), c.left);
  EXPECT_EQ(DotsWritten(terminal), 0u) << "the key typed ahead ends the walk at its first poll";
  if (c.program == kTarvol2) {
    const int row = FindRow(terminal, kQuestion);
    ASSERT_GT(row, 0) << terminal.Dump();
    EXPECT_EQ(terminal.Row(row), kQuestion + "42");
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysTypedAheadAndLeftUnread,
                         ::testing::Values(LeftUnreadCase{"FirstEdition", kTarvol, "xabc\r", "abc\n"},
                                           LeftUnreadCase{"FirstEditionWithAKeyOfTwoBytes", kTarvol,
                                                          "\xc3\xa9"
                                                          "abc\r",
                                                          "abc\n"},
                                           LeftUnreadCase{"SecondEdition", kTarvol2, "42\rxabc\r", "abc\n"},
                                           LeftUnreadCase{"SecondEditionWithNothingLeft", kTarvol2, "42\rx", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WalkKeyCase {
  const char* name;
  std::string bytes;
};
void PrintTo(const WalkKeyCase& c, std::ostream* out) { *out << c.name; }

class KeysDuringTheWalk : public ::testing::TestWithParam<WalkKeyCase> {};

// Any key ends the walk, the extended ones and Ctrl-C among them; nothing of
// the key shows, and the cursor is visible after the last dot.
TEST_P(KeysDuringTheWalk, EndTheWalk) {
  PtyTerminal terminal({kTarvol}, {.environment = FastTones()});
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 20; }, kLongWait))
      << terminal.Dump();
  terminal.Type(GetParam().bytes);
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  int last = 0;
  for (int row = 1; row <= terminal.Rows(); ++row) {
    if (terminal.Row(row).empty()) continue;
    EXPECT_TRUE(AllDots(terminal.Row(row))) << terminal.Dump();
    last = row;
  }
  const CursorState cursor = terminal.Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, last);
  EXPECT_EQ(cursor.column, std::min<int>(static_cast<int>(terminal.Row(last).size()) + 1, 80));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysDuringTheWalk,
                         ::testing::Values(WalkKeyCase{"F1", "\x1bOP"}, WalkKeyCase{"F1OfRxvt", "\x1b[11~"},
                                           WalkKeyCase{"Up", "\x1b[A"}, WalkKeyCase{"CtrlC", "\x03"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-Break during the walk is no key: the dots go on until a key comes.
TEST(CtrlBreak, DuringTheWalkDoesNothing) {
  PtyTerminal terminal({kTarvol}, {.environment = FastTones()});
  ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 20; }, kLongWait));
  terminal.Signal(SIGINT);
  const std::size_t at_break = DotsWritten(terminal);
  ASSERT_TRUE(terminal.WaitFor([at_break](const PtyTerminal& t) { return DotsWritten(t) >= at_break + 200; }, kLongWait))
      << "the walk goes on after the break\n"
      << terminal.Dump();
  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  EXPECT_EQ(terminal.Output().find("*Break*"), std::string::npos);
  EXPECT_EQ(terminal.Output().find(kPause), std::string::npos);
}

struct BreakCase {
  const char* name;
  int signal;         // sent to the program, or 0
  std::string bytes;  // typed, when no signal is sent
};
void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class BreakInThePrompt : public ::testing::TestWithParam<BreakCase> {};

// Ctrl-Break or Ctrl-C while the song number is typed: "*Break*" right after
// the typed characters, the pause on the next row, and after a key the end,
// with no walk at all.
TEST_P(BreakInThePrompt, PrintsBreakAndPauses) {
  const BreakCase& c = GetParam();
  PtyTerminal terminal({kTarvol2}, {.environment = FastTones()});
  WaitForTheQuestion(terminal);
  terminal.Type("12");
  ASSERT_TRUE(terminal.WaitForRow(kQuestionRow, kQuestion + "12", kLongWait)) << terminal.Dump();
  if (c.signal != 0) {
    terminal.Signal(c.signal);
  } else {
    terminal.Type(c.bytes);
  }
  ASSERT_TRUE(terminal.WaitForRow(kQuestionRow + 1, kPause, kLongWait)) << terminal.Dump();
  EXPECT_EQ(terminal.Row(kQuestionRow), kQuestion + "12*Break*");
  ASSERT_EQ(PressKeysUntilExit(terminal), 0) << terminal.Dump();
  EXPECT_EQ(DotsWritten(terminal), 0u);
  const CursorState cursor = terminal.Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, kQuestionRow + 2);
  EXPECT_EQ(cursor.column, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, BreakInThePrompt,
                         ::testing::Values(BreakCase{"CtrlBreak", SIGINT, ""}, BreakCase{"CtrlC", 0, "\x03"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectionCase {
  const char* name;
  std::string typed;
  std::vector<std::string> rows;  // below the question row, before the new "? "
};
void PrintTo(const RejectionCase& c, std::ostream* out) { *out << c.name; }

class RejectedSongNumber : public ::testing::TestWithParam<RejectionCase> {};

// A line that is no song number leaves its rows and a new "? " below them;
// the next line is read there.
TEST_P(RejectedSongNumber, AsksAgainBelowTheRejection) {
  const RejectionCase& c = GetParam();
  PtyTerminal terminal({kTarvol2}, {.environment = FastTones()});
  WaitForTheQuestion(terminal);
  terminal.Type(c.typed + "\r");
  const int again = kQuestionRow + static_cast<int>(c.rows.size()) + 1;
  ASSERT_TRUE(
      terminal.WaitFor([again](const PtyTerminal& t) { return t.Row(again) == "?" && t.Cursor().visible; }, kLongWait))
      << terminal.Dump();
  EXPECT_EQ(terminal.Row(kQuestionRow), kQuestion + c.typed);
  for (std::size_t i = 0; i < c.rows.size(); ++i)
    EXPECT_EQ(terminal.Row(kQuestionRow + 1 + static_cast<int>(i)), c.rows[i]);
  EXPECT_EQ(terminal.Cursor().row, again);
  EXPECT_EQ(terminal.Cursor().column, 3);
  terminal.Type("42\r");
  WaitForTheWalk(terminal, again);
  EXPECT_EQ(terminal.Row(again), "? 42");
  terminal.Type("k");
  EXPECT_EQ(terminal.WaitForExit(kLongWait), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, RejectedSongNumber,
                         ::testing::Values(RejectionCase{"Seven", "seven", {"", "Redo from start"}},
                                           RejectionCase{"TooLarge", "40000", {"", "Overflow", "Redo from start"}},
                                           RejectionCase{
                                               "WrongSuffix", "1.5%", {"", "Type mismatch", "Redo from start"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The editor's cursor: an underline while overwriting, a block while
// inserting, hidden during the walk, the terminal's own again at the end.
TEST(EditorCursor, UnderlineOverwritingBlockInserting) {
  PtyTerminal terminal({kTarvol2}, {.environment = FastTones()});
  WaitForTheQuestion(terminal);
  EXPECT_EQ(terminal.Cursor().shape, 2) << "underline at the start of the line";

  const auto shown = [](int shape, int column) {
    return [shape, column](const PtyTerminal& t) {
      const CursorState cursor = t.Cursor();
      return cursor.visible && cursor.shape == shape && cursor.row == kQuestionRow && cursor.column == column;
    };
  };
  const int start = static_cast<int>(kQuestion.size()) + 1;
  terminal.Type(kIns);
  ASSERT_TRUE(terminal.WaitFor(shown(1, start), kLongWait)) << "a block after Ins";
  terminal.Type("5");
  ASSERT_TRUE(terminal.WaitFor(shown(1, start + 1), kLongWait)) << "still inserting after a character";
  terminal.Type(kLeft);
  ASSERT_TRUE(terminal.WaitFor(shown(2, start), kLongWait)) << "overwriting again after a cursor movement";
  terminal.Type("\r");
  WaitForTheWalk(terminal, kQuestionRow);
  EXPECT_FALSE(terminal.Cursor().visible) << "hidden during the walk";
  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0);
  const CursorState cursor = terminal.Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.shape, 1) << "the terminal's own block";
  EXPECT_TRUE(cursor.blink);
}

struct RedirectedInputCase {
  const char* name;
  std::string program;
  std::string input;
  std::vector<std::string> rows;  // from the question row on
};
void PrintTo(const RedirectedInputCase& c, std::ostream* out) { *out << c.name; }

class RedirectedInput : public ::testing::TestWithParam<RedirectedInputCase> {};

// The standard input from a file: its lines are the typed lines, a line feed
// ending a line as a carriage return does; the walk's first poll then finds
// the end of the input and the program ends quietly, without a dot and
// without the farewell. A line cut off by the end of the input is an error.
TEST_P(RedirectedInput, LinesFromTheFile) {
  const RedirectedInputCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string input = scratch.File("in");
  WriteFile(input, c.input);
  PtyTerminal terminal({c.program}, {.environment = FastTones(), .stdin_path = input});
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_EQ(terminal.Row(kQuestionRow + static_cast<int>(i)), c.rows[i]) << terminal.Dump();
  }
  EXPECT_EQ(terminal.Row(kQuestionRow + static_cast<int>(c.rows.size())), "") << terminal.Dump();
  EXPECT_EQ(DotsWritten(terminal), 0u);
  EXPECT_EQ(terminal.Output().find(kPause), std::string::npos) << "no pause";
  EXPECT_TRUE(terminal.Cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RedirectedInput,
    ::testing::Values(RedirectedInputCase{"LineFeedEndsTheLine", kTarvol2, "42\n", {kQuestion + "42"}},
                      RedirectedInputCase{"CarriageReturnAndLineFeedAreOneLineEnd",
                                          kTarvol2,
                                          "seven\r\n42\r\n",
                                          {kQuestion + "seven", "", "Redo from start", "? 42"}},
                      RedirectedInputCase{"NoFarewellAtTheEndOfInput", kTarvol3, "42\n", {kQuestion + "42"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The input ends in the middle of the line: the error's report on the next
// row, and no pause since the input is redirected.
TEST(RedirectedInputEndingMidLine, ReportsInputPastEndOfFile) {
  const ScratchDirectory scratch;
  const std::string input = scratch.File("in");
  WriteFile(input, "42");
  PtyTerminal terminal({kTarvol2}, {.environment = FastTones(), .stdin_path = input});
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  EXPECT_EQ(terminal.Row(kQuestionRow), kQuestion + "42");
  const std::string report = terminal.Row(kQuestionRow + 1);
  EXPECT_TRUE(report.starts_with("Input past end of file in module TARVOL2  at address ")) << report;
  EXPECT_EQ(report.size(), std::string("Input past end of file in module TARVOL2  at address 0000:0000").size());
  EXPECT_EQ(terminal.Row(kQuestionRow + 2), "");
  EXPECT_EQ(terminal.Output().find(kPause), std::string::npos);
}

}  // namespace
}  // namespace tarvol::testing
