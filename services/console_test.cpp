/*
 * Drives Console against a simulated screen and simulated streams, then compares its state, the
 * cells shown, the bytes sent and the counts of scrolls, flushes and bells. ConsoleFixture joins
 * these parts: a test builds one with the cursor at a chosen place, sets stream flags or blanks
 * rows, calls Start, writes, and checks. Redirection has to be set before Start, because
 * ConsoleStart is what notes it. The fixture labels each row with its starting number, so a label
 * found on another row tells how far the region scrolled. Tables hold the fit rule, the control
 * codes and the stream bytes, one fresh fixture per case.
 */
#include "services/console.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/program_end.h"
#include "testing/sim_screen.h"
#include "testing/sim_streams.h"

namespace tarvol {
namespace {

using platform::CursorShape;
using platform::SimScreen;
using platform::SimStreams;

// The parentheses pick the count-and-character constructor; braces would be read as a list of
// characters. `n` must not be negative, as the cast would turn it into a huge count.
std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Row text of the simulated screen with the trailing blanks cut off.
std::string Trimmed(const SimScreen& screen, int row) {
  std::string text = screen.Row(row);
  // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the result is empty. Only spaces are cut: a trailing cell of code 0 stays, which
  // the control code table relies on.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A console on a simulated screen whose rows are labelled "r1", "r2", ...
// so that scrolling shows; the tone output's idle wait is counted.
struct ConsoleFixture {
  // The lambda keeps `this` and the console keeps references to the members, so a fixture has to
  // stay where it was built. The wait returns at once; it only records that it was called.
  explicit ConsoleFixture(int cursor_row, int cursor_column, int columns = 80, int rows = 25)
      : screen(columns, rows, cursor_row, cursor_column), console(screen, streams, [this] {
          ++tone_waits;
          // The number of bells sounded so far is noted at the moment of the wait, which lets a
          // test prove the order of wait and bell and not just that both happened.
          bells_at_wait.push_back(screen.Bells());
        }) {
    // The labels go straight to the simulated screen, past the console, so its cursor and
    // ScreenTouched know nothing of them.
    for (int row = 1; row <= rows; ++row) Label(row, "r" + std::to_string(row));
  }
  void Label(int row, const std::string& text) {
    // Only text.size() cells are overwritten and the rest of the row stays. To blank a label a
    // test must write at least as many spaces as the label is long.
    screen.WriteCells(row, 1, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Kept apart from the constructor so that a test can set stream flags, write budgets and labels
  // before the console notes them.
  void Start() { console.ConsoleStart(); }
  void Dots(int n) {
    // One PrintText per dot, so each dot goes through the fit rule and is sent by itself. A single
    // text of n dots would break lines differently and flush once.
    for (int i = 0; i < n; ++i) console.PrintText(".");
  }
  const ConsoleState& State() const { return console.State(); }

  SimScreen screen;
  SimStreams streams;
  int tone_waits = 0;
  std::vector<int> bells_at_wait;
  // Declared last because members are built in this order: the screen and streams it refers to,
  // and the counters its wait function changes, exist before it and outlive it.
  Console console;
};

// --- start ---

TEST(ConsoleStart, NotesTheScreenAndDrawsNothing) {
  ConsoleFixture f(7, 12);
  // Has to come before Start; InputRedirected below is the value noted there.
  f.streams.input_is_console = false;
  f.Start();
  const ConsoleState& s = f.State();
  EXPECT_EQ(s.LineWidth, 80);
  EXPECT_EQ(s.ScreenRows, 25);
  EXPECT_EQ(s.ScrollTop, 1);
  EXPECT_EQ(s.ScrollBottom, 24);
  EXPECT_EQ(s.CursorRow, 7);
  EXPECT_EQ(s.CursorColumn, 12);
  EXPECT_EQ(s.StreamColumn, 1);
  EXPECT_FALSE(s.ScrollOnFirstOutput);
  EXPECT_FALSE(s.ScreenTouched);
  EXPECT_FALSE(s.OutputRedirected);
  EXPECT_TRUE(s.InputRedirected);
  EXPECT_FALSE(f.screen.TakenOver());
  EXPECT_EQ(f.screen.Shape(), CursorShape::kStart);
  EXPECT_EQ(f.screen.Scrolls(), 0);
}

// Both starts end on row 24 with a scroll owed: row 25 is outside the region, and (0, 0) stands
// for a position that is not known, which becomes column 1.
TEST(ConsoleStart, ACursorOnTheBottomRowOrNowhereKnownDefersAScroll) {
  for (const auto& [row, column, expected_column] : {std::tuple{25, 5, 5}, std::tuple{0, 0, 1}}) {
    ConsoleFixture f(row, column);
    f.Start();
    EXPECT_EQ(f.State().CursorRow, 24);
    EXPECT_EQ(f.State().CursorColumn, expected_column);
    EXPECT_TRUE(f.State().ScrollOnFirstOutput);
    EXPECT_EQ(f.screen.Scrolls(), 0) << "nothing moves before the first output";

    f.console.PrintText(".");
    EXPECT_EQ(f.screen.Scrolls(), 1);
    EXPECT_EQ(Trimmed(f.screen, 23), "r24");
    // The dot keeps the column found at start. From column 5 the row reads four blanks and a dot,
    // on the row the scroll has just emptied.
    EXPECT_EQ(Trimmed(f.screen, 24), Repeat(' ', expected_column - 1) + ".");
    EXPECT_EQ(Trimmed(f.screen, 25), "r25") << "the bottom row keeps what it showed";
    EXPECT_EQ(Trimmed(f.screen, 1), "r2");
  }
}

// LineWidth is an 8-bit number, so a screen of 300 columns is used up to column 255. The pending
// wrap then stands at column 256, which is why CursorColumn is wider than LineWidth.
TEST(ConsoleStart, WidthIsTheScreensUpTo255Columns) {
  ConsoleFixture f(3, 1, 300, 30);
  f.Start();
  EXPECT_EQ(f.State().LineWidth, 255);
  EXPECT_EQ(f.State().ScrollBottom, 29);
  f.Dots(255);
  // 255 dots fill columns 1 to 255 of row 3. The next dot wraps first and lands in column 1 of row
  // 4, leaving the cursor in column 2.
  EXPECT_EQ(f.State().CursorColumn, 256) << "the full row's wrap is pending";
  f.Dots(1);
  EXPECT_EQ(f.State().CursorRow, 4);
  EXPECT_EQ(f.State().CursorColumn, 2);
  EXPECT_EQ(f.screen.Cell(3, 256), ' ') << "nothing beyond the line width";
}

// --- the first output, the cursor, the end ---

TEST(ConsoleOutput, FirstOutputTakesTheScreenOverAndHidesTheCursor) {
  ConsoleFixture f(10, 4);
  f.Start();
  f.console.PrintText("");
  EXPECT_FALSE(f.screen.TakenOver()) << "the empty text writes nothing";
  f.console.PrintText("hi");
  EXPECT_TRUE(f.screen.TakenOver());
  EXPECT_EQ(f.screen.ScrollTop(), 1);
  EXPECT_EQ(f.screen.ScrollBottom(), 24);
  EXPECT_EQ(f.screen.Shape(), CursorShape::kHidden);
  EXPECT_EQ(f.screen.Scrolls(), 0);
  // Column 4 is the first one after the three characters of the label "r10", so label and text
  // read as one.
  EXPECT_EQ(Trimmed(f.screen, 10), "r10hi") << "output begins at the cursor; nothing is cleared";
  EXPECT_EQ(Trimmed(f.screen, 9), "r9");
  EXPECT_TRUE(f.State().ScreenTouched);
}

TEST(ConsoleOutput, EachPrintIsSentInOnePiece) {
  ConsoleFixture f(1, 1);
  f.Start();
  // Taken after Start so that only the flushes of the prints count: three dots and one line make
  // four, the line's text and its line end going out together.
  const int before = f.screen.Flushes();
  f.Dots(3);
  f.console.PrintLine("text");
  EXPECT_EQ(f.screen.Flushes() - before, 4);
}

TEST(ConsoleRestore, GivesTheCursorBackAfterTheLastDotOnlyWhenTheScreenWasTouched) {
  ConsoleFixture untouched(5, 1);
  untouched.Start();
  untouched.console.ConsoleRestore();
  EXPECT_FALSE(untouched.screen.GivenBack());

  ConsoleFixture f(5, 1);
  f.Start();
  // 80 dots from column 1 leave the cursor at column 81 with the wrap pending. The restore hands
  // on that position as it is and does not wrap first.
  f.Dots(80);
  f.console.ConsoleRestore();
  EXPECT_TRUE(f.screen.GivenBack());
  EXPECT_EQ(f.screen.CursorRow(), 5);
  EXPECT_EQ(f.screen.CursorColumn(), 81) << "the screen shows that as its last column";
  EXPECT_EQ(f.screen.Shape(), CursorShape::kStart);
}

TEST(ConsoleOutput, LineEditorCallsMoveAndShowTheCursor) {
  ConsoleFixture f(12, 1);
  f.Start();
  // Showing the cursor counts as output: it takes the screen over although no text has been
  // written.
  f.console.ShowCursor(CursorShape::kInsert);
  EXPECT_TRUE(f.screen.TakenOver());
  EXPECT_EQ(f.screen.Shape(), CursorShape::kInsert);
  // Column 81 is LineWidth + 1, the state of a full row. The next character therefore wraps to row
  // 12 before it is written, and ends with the cursor in column 2.
  f.console.MoveCursor(11, 81);
  EXPECT_EQ(f.screen.CursorRow(), 11);
  EXPECT_EQ(f.screen.CursorColumn(), 81);
  f.console.HideCursor();
  EXPECT_EQ(f.screen.Shape(), CursorShape::kHidden);
  f.console.WriteChar('x');  // the pending wrap comes now
  EXPECT_EQ(f.State().CursorRow, 12);
  EXPECT_EQ(f.State().CursorColumn, 2);
}

TEST(ConsoleOutput, ReportLineEndsMoveTheCursorWithoutScrolling) {
  // From row 23 the first line end has a row to go to. The second finds the cursor on row 24, the
  // region's last, and leaves it there.
  ConsoleFixture f(23, 40);
  f.Start();
  f.console.FollowReportLineEnd();
  EXPECT_EQ(f.State().CursorRow, 24);
  EXPECT_EQ(f.State().CursorColumn, 1);
  f.console.FollowReportLineEnd();
  EXPECT_EQ(f.State().CursorRow, 24);
  EXPECT_EQ(f.screen.Scrolls(), 0);
}

// --- the fit rule and the deferred wrap ---

struct FitCase {
  const char* name;
  int dots;                       // dots printed first, from column 1 of row 5
  int length;                     // then a text of this many "x"
  bool line;                      // with PrintLine instead of PrintText
  // A final empty entry checks that the row after the text stayed blank.
  std::vector<std::string> rows;  // rows 5, 6, ... afterwards
  int end_row, end_column;
};

TEST(ConsoleOutput, FitRule) {
  const std::string d80 = Repeat('.', 80), x80 = Repeat('x', 80);
  // 14 dots leave 80 - 14 = 66 columns, so a text of 66 still fits; after 15 dots only 65 are left
  // and the line is ended first. A text longer than a row gets the same treatment unless it starts
  // at column 1: 256 from there takes three rows of 80 and 16 more, ending on row 8 at column 17.
  const FitCase cases[] = {
      {"81st dot ends the full row first", 80, 1, false, {d80, "x"}, 6, 2},
      {"after 80 dots the wrap is pending", 79, 1, false, {Repeat('.', 79) + "x", ""}, 5, 81},
      {"empty line after a full row: no blank row", 80, 0, true, {d80, ""}, 6, 1},
      {"66 after 14 continues the row", 14, 66, true, {Repeat('.', 14) + Repeat('x', 66), ""}, 6, 1},
      {"66 after 15 starts the next row", 15, 66, true, {Repeat('.', 15), Repeat('x', 66), ""}, 7, 1},
      {"100 at column 1 fills the row and wraps", 0, 100, false, {x80, Repeat('x', 20)}, 6, 21},
      {"100 at column 2 ends the line first", 1, 100, false, {".", x80, Repeat('x', 20)}, 7, 21},
      {"empty text never ends a line", 80, 0, false, {d80, ""}, 5, 81},
      {"empty text mid-row", 3, 0, false, {"...", ""}, 5, 4},
      {"80 at column 1 fits exactly", 0, 80, false, {x80, ""}, 5, 81},
      {"256 at column 1 wraps from there", 0, 256, false, {x80, x80, x80, Repeat('x', 16)}, 8, 17},
      {"256 after dots starts its own row", 10, 256, false, {Repeat('.', 10), x80, x80, x80, Repeat('x', 16)}, 9, 17},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f(5, 1);
    // Without blanking, the labels would show through: a lone "x" on row 6 would read "x6". Rows 5
    // to 10 cover the longest case, which ends on row 9.
    for (int row = 5; row <= 10; ++row) f.Label(row, Repeat(' ', 80));
    f.Start();
    f.Dots(c.dots);
    const std::string text = Repeat('x', c.length);
    if (c.line) {
      f.console.PrintLine(text);
    } else {
      f.console.PrintText(text);
    }
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(Trimmed(f.screen, 5 + static_cast<int>(i)), c.rows[i]) << "row " << 5 + i;
    }
    EXPECT_EQ(f.State().CursorRow, c.end_row);
    EXPECT_EQ(f.State().CursorColumn, c.end_column);
    EXPECT_EQ(f.screen.Scrolls(), 0);
  }
}

TEST(ConsoleOutput, DotsFillRowsAndScrollOnlyTheRegion) {
  ConsoleFixture f(24, 1);
  f.Start();
  f.Dots(80);
  EXPECT_EQ(f.State().CursorColumn, 81);
  EXPECT_EQ(f.screen.Scrolls(), 0) << "the wrap waits for the next dot";
  // 80 + 161 = 241 dots are three full rows and one dot, hence three wraps, each scrolling because
  // the cursor is on row 24. Label "r4" comes up to row 1 and "r23" to row 20, with the full rows
  // on 21 to 23.
  f.Dots(80 * 2 + 1);
  EXPECT_EQ(f.screen.Scrolls(), 3);
  EXPECT_EQ(Trimmed(f.screen, 1), "r4");
  EXPECT_EQ(Trimmed(f.screen, 20), "r23");
  EXPECT_EQ(Trimmed(f.screen, 21), Repeat('.', 80));
  EXPECT_EQ(Trimmed(f.screen, 23), Repeat('.', 80));
  EXPECT_EQ(Trimmed(f.screen, 24), ".");
  EXPECT_EQ(Trimmed(f.screen, 25), "r25");
  EXPECT_EQ(f.State().CursorRow, 24);
  EXPECT_EQ(f.State().CursorColumn, 2);
}

TEST(ConsoleOutput, ANarrowScreenTakesFortyToARow) {
  ConsoleFixture f(1, 1, 40, 25);
  f.Start();
  f.Dots(41);
  EXPECT_EQ(Trimmed(f.screen, 1), Repeat('.', 40));
  // The 41st dot replaces only the "r" of the label "r2", which shows that the wrap does not clear
  // the row it enters.
  EXPECT_EQ(Trimmed(f.screen, 2), ".2");
}

// --- control codes on the screen ---

struct ControlCase {
  const char* name;
  // Column 81 means a full row with its wrap pending.
  int row, column;  // where the console's cursor stands first
  std::uint8_t code;
  int end_row, end_column;
  std::string row_after;  // the starting row afterwards, trailing blanks cut
};

TEST(ConsoleOutput, ControlCodes) {
  // Tab stops lie eight columns apart at 1, 9, 17, and a tab writes spaces up to the next one:
  // from column 9 it reaches 17, from column 80 only 81. On a full row the wrap comes first, so
  // the tab ends at column 9 of row 6. A line end there uses up the pending wrap and moves one
  // row, not two. Codes 28 to 31 stop at the edges of the region and do not scroll.
  const ControlCase cases[] = {
      {"tab from column 1", 5, 1, 9, 5, 9, ""},
      {"tab from column 8 writes one space", 5, 8, 9, 5, 9, "......."},
      {"tab from column 9", 5, 9, 9, 5, 17, "........"},
      {"tab in the last column", 5, 80, 9, 5, 81, Repeat('.', 79)},
      {"tab on a full row wraps first", 5, 81, 9, 6, 9, Repeat('.', 80)},
      {"line feed", 5, 30, 10, 6, 1, Repeat('.', 29)},
      {"carriage return on a full row: one row", 5, 81, 13, 6, 1, Repeat('.', 80)},
      {"home", 5, 30, 11, 1, 1, Repeat('.', 29)},
      {"right", 5, 30, 28, 5, 31, Repeat('.', 29)},
      {"right from the last column", 5, 80, 28, 6, 1, Repeat('.', 79)},
      {"right on the region's bottom row stays", 24, 80, 28, 24, 80, Repeat('.', 79)},
      {"right on a full bottom row", 24, 81, 28, 24, 80, Repeat('.', 80)},
      {"left", 5, 30, 29, 5, 29, Repeat('.', 29)},
      {"left from column 1 to the row above", 5, 1, 29, 4, 80, ""},
      {"left from column 1 of the top row stays", 1, 1, 29, 1, 1, ""},
      {"left on a full row", 5, 81, 29, 5, 80, Repeat('.', 80)},
      {"up", 5, 30, 30, 4, 30, Repeat('.', 29)},
      {"up on the top row stays", 1, 30, 30, 1, 30, Repeat('.', 29)},
      {"down", 5, 30, 31, 6, 30, Repeat('.', 29)},
      {"down on the bottom row does not scroll", 24, 30, 31, 24, 30, Repeat('.', 29)},
      {"code 0 shows as a cell", 5, 3, 0, 5, 4, std::string("..") + '\0'},
      {"code 1 shows as its symbol", 5, 3, 1, 5, 4, "..\x01"},
      {"code 27 shows as its symbol", 5, 3, 27, 5, 4, "..\x1b"},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f(c.row, 1);
    // Row 25 is left alone since no case enters it. The other rows are blanked so that row_after
    // holds only what the case wrote.
    for (int row = 1; row <= 24; ++row) f.Label(row, Repeat(' ', 80));
    f.Start();
    // The starting column is reached by printing, so the row holds column - 1 dots, and 80 dots
    // give the pending wrap of column 81.
    f.Dots(c.column - 1);
    f.console.WriteChar(c.code);
    EXPECT_EQ(f.State().CursorRow, c.end_row);
    EXPECT_EQ(f.State().CursorColumn, c.end_column);
    EXPECT_EQ(Trimmed(f.screen, c.row), c.row_after);
    EXPECT_EQ(f.screen.Scrolls(), 0);
    // Only the codes that move the cursor are checked against the screen's own cursor; for the tab
    // and the codes shown as cells the console's state is what counts.
    if (c.code == 10 || c.code == 11 || c.code == 13 || c.code >= 28) {
      EXPECT_EQ(f.screen.CursorRow(), c.end_row) << "moves place the hardware cursor";
      EXPECT_EQ(f.screen.CursorColumn(), c.end_column);
    }
  }
}

TEST(ConsoleOutput, LineEndOnTheRegionsBottomRowScrolls) {
  ConsoleFixture f(24, 1);
  f.Start();
  // "last" is longer than the label "r24" and covers it, so row 23 shows just the text after the
  // scroll.
  f.console.PrintLine("last");
  EXPECT_EQ(f.screen.Scrolls(), 1);
  EXPECT_EQ(Trimmed(f.screen, 23), "last");
  EXPECT_EQ(Trimmed(f.screen, 24), "");
  EXPECT_EQ(Trimmed(f.screen, 25), "r25");
  EXPECT_EQ(f.State().CursorRow, 24);
  EXPECT_EQ(f.State().CursorColumn, 1);
}

TEST(ConsoleOutput, FormFeedBlanksEveryRowAndHomes) {
  ConsoleFixture f(9, 1);
  f.Start();
  f.console.WriteChar(12);
  // Includes row 25, which scrolling leaves out: the form feed clears the whole screen, not only
  // the region.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Trimmed(f.screen, row), "") << "row " << row;
  EXPECT_EQ(f.State().CursorRow, 1);
  EXPECT_EQ(f.State().CursorColumn, 1);
}

TEST(ConsoleOutput, ControlCodesInsideATextActAsControls) {
  ConsoleFixture f(5, 1);
  f.Label(5, "     ");
  f.Label(6, "     ");
  f.Start();
  // "a" takes column 1, the tab fills columns 2 to 8, and "b" lands in column 9. Code 13 then goes
  // to the next row as well as to column 1, so "c" does not overwrite "a".
  f.console.PrintText("a\tb\rc");
  EXPECT_EQ(Trimmed(f.screen, 5), "a       b");
  EXPECT_EQ(Trimmed(f.screen, 6), "c");
}

TEST(ConsoleOutput, TheBellWaitsForTheTonesThenSounds) {
  ConsoleFixture f(5, 1);
  f.Start();
  f.console.PrintText("ab");
  f.console.WriteChar(7);
  EXPECT_EQ(f.tone_waits, 1);
  EXPECT_EQ(f.bells_at_wait, std::vector<int>{0}) << "the bell comes after the wait";
  EXPECT_EQ(f.screen.Bells(), 1);
  EXPECT_EQ(f.State().CursorColumn, 3) << "no cell";
  EXPECT_EQ(Trimmed(f.screen, 5), "ab");
}

// --- redirected output ---

TEST(RedirectedOutput, ByteTable) {
  struct Case {
    const char* name;
    std::string before;  // written with WriteChar first
    std::uint8_t code;
    std::string bytes;  // what the code adds to the stream
    int column;         // StreamColumn afterwards
  };
  // The stream column goes up by one for each plain byte, the bell included: "ab" leaves it at 3
  // and code 7 makes it 4. Codes 11 and 12 are passed on but put it back to 1, and code 0 neither
  // writes nor counts.
  const Case cases[] = {
      {"line feed ends the line", "ab", 10, "\r\n", 1},
      {"carriage return ends the line", "ab", 13, "\r\n", 1},
      {"11 as itself", "ab", 11, "\x0b", 1},
      {"12 as itself", "ab", 12, "\x0c", 1},
      {"tab from column 1", "", 9, "\t", 9},
      {"tab from column 8", "1234567", 9, "\t", 9},
      {"tab from column 9", "12345678", 9, "\t", 17},
      {"code 0 is nothing", "ab", 0, "", 3},
      {"the bell is a plain byte", "ab", 7, "\x07", 4},
      {"any other code", "ab", 0xE9, "\xE9", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f(5, 1);
    f.streams.output_is_console = false;
    f.Start();
    for (const char ch : c.before) f.console.WriteChar(static_cast<std::uint8_t>(ch));
    // WriteChar leaves its bytes buffered. Flushing here makes `start` the end of the prepared
    // text, so the substring below holds only what the code itself added.
    f.console.Flush();
    const std::size_t start = f.streams.output.size();
    f.console.WriteChar(c.code);
    f.console.Flush();
    EXPECT_EQ(f.streams.output.substr(start), c.bytes);
    EXPECT_EQ(f.State().StreamColumn, c.column);
    // Code 7 through WriteChar is just a byte for the stream here, with no wait for the tones;
    // through WriteScreenChar it does wait, as tested further down.
    EXPECT_EQ(f.tone_waits, 0);
  }
}

TEST(RedirectedOutput, BannerLinesAndDotsEightyToALine) {
  ConsoleFixture f(5, 1);
  f.streams.output_is_console = false;
  f.Start();
  f.console.PrintLine("Melodrift");
  f.console.PrintLine("");
  f.Dots(161);
  // 161 dots are 80 + 80 + 1. As on the screen the line end comes late, with the 81st and the
  // 161st dot, so a full line has no line end until something follows it.
  EXPECT_EQ(f.streams.output, "Melodrift\r\n\r\n" + Repeat('.', 80) + "\r\n" + Repeat('.', 80) + "\r\n.");
  EXPECT_EQ(f.State().StreamColumn, 2);
  EXPECT_FALSE(f.screen.TakenOver()) << "nothing reaches the screen";
  EXPECT_EQ(Trimmed(f.screen, 5), "r5");
  EXPECT_EQ(f.streams.writes, 2 + 161) << "one write per console operation";
}

TEST(RedirectedOutput, TheFitRuleCountsTheStreamsColumns) {
  ConsoleFixture f(5, 1);
  f.streams.output_is_console = false;
  f.Start();
  f.console.PrintText(Repeat('x', 75));
  // 75 + 5 = 80 just fits and leaves column 81. The empty text changes nothing there, while "6" no
  // longer fits and ends the line first.
  f.console.PrintText("12345");
  EXPECT_EQ(f.State().StreamColumn, 81);
  f.console.PrintText("");
  f.console.PrintText("6");
  f.console.PrintText(Repeat('y', 300));  // longer than any row: no wrapping in the stream
  EXPECT_EQ(f.streams.output, Repeat('x', 75) + "12345\r\n6\r\n" + Repeat('y', 300));
  EXPECT_EQ(f.State().StreamColumn, 301);
}

TEST(RedirectedOutput, TheEchoCanStillGoToTheScreen) {
  ConsoleFixture f(5, 1);
  // Blanks the label "r5", which would otherwise mix with the echoed digits.
  f.Label(5, "  ");
  f.streams.output_is_console = false;
  f.Start();
  f.console.PrintText("? ");
  f.console.WriteScreenChar('4');
  f.console.WriteScreenChar('2');
  EXPECT_EQ(f.streams.output, "? ");
  EXPECT_EQ(Trimmed(f.screen, 5), "42");
  // Both columns are 3 for separate reasons: "? " moved the stream's column and "42" the screen's.
  EXPECT_EQ(f.State().StreamColumn, 3);
  EXPECT_EQ(f.State().CursorColumn, 3);
}

TEST(RedirectedOutput, TheBellFollowsTheRedirectionAfterTheWait) {
  ConsoleFixture f(5, 1);
  f.streams.output_is_console = false;
  f.Start();
  // Even the screen-only call sends the bell's byte to the redirected stream, and it is there
  // without a Flush.
  f.console.WriteScreenChar(7);
  EXPECT_EQ(f.tone_waits, 1);
  EXPECT_EQ(f.streams.output, "\x07");
  EXPECT_EQ(f.screen.Bells(), 0);
}

TEST(RedirectedOutput, AFullDiskLosesBytesAFailingDeviceRaisesItsError) {
  {
    ConsoleFixture f(5, 1);
    f.streams.output_is_console = false;
    f.streams.write_budget = 3;
    f.streams.write_error = 0;  // the rest is lost
    f.Start();
    f.console.PrintLine("abcdef");
    EXPECT_EQ(f.streams.output, "abc");
    // The column goes on as if everything had been written: "def" and the line end are lost, yet
    // the line counts as ended.
    EXPECT_EQ(f.State().StreamColumn, 1);
  }
  for (const auto& [error, number] : {std::pair{EIO, 57}, std::pair{EPIPE, 57}, std::pair{EACCES, 70}}) {
    ConsoleFixture f(5, 1);
    f.streams.output_is_console = false;
    f.streams.write_budget = 2;
    f.streams.write_error = error;
    f.Start();
    // PrintText flushes before it returns, so the error comes out of this very call. The two bytes
    // taken before the failure stay in the output.
    try {
      f.console.PrintText("abc");
      ADD_FAILURE() << "no run-time error for errno " << error;
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.error_code, number);
    }
    EXPECT_EQ(f.streams.output, "ab");
  }
}

}  // namespace
}  // namespace tarvol

namespace tarvol {
namespace {

// --- the display changing under the program ---

// 80 x 25 shrunk to 60 x 15 while the dots run: the rows, the region and the
// line width follow, the cursor comes inside, and the new bottom row is
// never entered (the simulated screen refuses cells off it).
TEST(ConsoleFollowsTheScreen, AShrunkDisplayKeepsItsBottomRowOut) {
  ConsoleFixture f(24, 1);
  f.Start();
  f.Dots(50);
  // The numbers below rest on this position, row 24 and column 51, so the test stops here if it is
  // wrong.
  ASSERT_EQ(f.State().CursorRow, 24);
  f.screen.Resize(60, 15);
  // Labelled anew after the resize, so that a dot or a scroll reaching the new bottom row would
  // show.
  f.Label(15, "bottom");
  f.Dots(70);  // the rest of row 14 from column 51, then a full row
  EXPECT_EQ(f.State().ScreenRows, 15);
  EXPECT_EQ(f.State().ScrollBottom, 14);
  EXPECT_EQ(f.State().LineWidth, 60);
  EXPECT_EQ(f.State().CursorRow, 14);
  EXPECT_EQ(Trimmed(f.screen, 14), Repeat('.', 60));
  // The cursor kept column 51, so 10 of the 70 dots fill columns 51 to 60. The other 60 wrap,
  // scrolling that row up to 13, and fill row 14.
  EXPECT_EQ(Trimmed(f.screen, 13).substr(50), Repeat('.', 10));
  EXPECT_EQ(Trimmed(f.screen, 15), "bottom");
}

// Continued after a stop with the shell's cursor at (row, column): the next
// text starts at column 1 of a fresh row below it, scrolling when that row
// would leave the region.
TEST(ConsoleFollowsTheScreen, AfterAStopTheTextGoesOnBelowWhatTheShellWrote) {
  struct Case {
    int row, column;  // the shell's cursor when the program goes on
    int dots_row;     // where the next dot lands
    int scrolls;      // how many scrolls that took
  };
  // A shell cursor in column 1 is on a fresh row already, so row 10 is used as it is; column 7
  // means going on to row 11. From row 24 that step costs one scroll. Row 25 lies outside the
  // region and costs one scroll from column 1, two from column 3.
  for (const Case& c :
       {Case{10, 1, 10, 0}, Case{10, 7, 11, 0}, Case{24, 5, 24, 1}, Case{25, 1, 24, 1}, Case{25, 3, 24, 2}}) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    ConsoleFixture f(5, 1);
    f.Start();
    f.Dots(3);
    const int scrolls_before = f.screen.Scrolls();
    f.screen.Resume(c.row, c.column);
    f.Dots(1);
    EXPECT_EQ(f.State().CursorRow, c.dots_row);
    EXPECT_EQ(f.State().CursorColumn, 2);
    EXPECT_EQ(f.screen.Cell(c.dots_row, 1), '.');
    EXPECT_EQ(f.screen.Scrolls() - scrolls_before, c.scrolls);
  }
}

}  // namespace
}  // namespace tarvol
