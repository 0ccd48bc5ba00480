// The programs' output on a real terminal: the dots, the banner and the
// farewell where they belong, the screen found at the start left alone, and
// the exact bytes when the standard output goes to a file.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/terminal_screens.h"

namespace tarvol::testing {
namespace {

// n dots as the redirected stream gets them: 80 to a line, a line end just
// before the 81st.
std::string StreamDots(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && i % 80 == 0) bytes += "\r\n";
    bytes += '.';
  }
  return bytes;
}

class FirstEditionOnTheTerminal : public ::testing::TestWithParam<Size> {};

// Started with the cursor on the bottom row, as after typing the command at
// the foot of the screen: nothing shows before the first dot; the first
// output scrolls every row but the bottom one and the dots begin on the row
// above it; full rows of the terminal's width scroll away above it; the
// bottom row keeps what it showed; at the end the cursor is visible after
// the last dot.
TEST_P(FirstEditionOnTheTerminal, DotsFillRowsAndScrollAboveTheBottomRow) {
  // Plain names, not a structured binding: the wait below captures them.
  const int columns = GetParam().columns;
  const int rows = GetParam().rows;
  PtyTerminal terminal({kTarvol}, {.columns = columns,
                                   .rows = rows,
                                   .screen = LabelledScreen(rows),
                                   .cursor_row = rows,
                                   .cursor_column = 1,
                                   .environment = FastTones()});
  // Three rows of dots at least, while some of the rows found stay in view.
  ASSERT_TRUE(terminal.WaitFor([&](const PtyTerminal& t) { return t.Row(rows - 3) == Repeat('.', columns); }, kLongWait))
      << terminal.Dump();
  EXPECT_FALSE(terminal.Cursor().visible) << "hidden while the dots are written";
  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();

  const std::string output = terminal.Output();
  const std::string before_first_dot = VisibleText(output.substr(0, output.find('.')));
  EXPECT_EQ(before_first_dot.find_first_not_of("\r\n"), std::string::npos)
      << "nothing but the first scroll before the first dot: " << before_first_dot;

  // Every row the display has shown, from the first one that scrolled away:
  // the rows found at the start in their order, then the rows of dots.
  std::vector<std::string> shown = terminal.ScrolledOff();
  for (int row = 1; row < rows; ++row) shown.push_back(terminal.Row(row));
  ASSERT_GT(shown.size(), static_cast<std::size_t>(rows)) << terminal.Dump();
  for (int row = 1; row < rows; ++row) EXPECT_EQ(shown[row - 1], "row " + std::to_string(row));
  for (std::size_t i = static_cast<std::size_t>(rows - 1); i + 1 < shown.size(); ++i) {
    EXPECT_EQ(shown[i], Repeat('.', columns)) << "row " << i + 1 << " of all shown";
  }
  const std::string last = shown.back();
  EXPECT_TRUE(AllDots(last) && last.size() <= static_cast<std::size_t>(columns)) << last;
  EXPECT_EQ(terminal.Row(rows), "BOTTOM ROW");

  const CursorState cursor = terminal.Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, rows - 1);
  EXPECT_EQ(cursor.column, std::min<int>(static_cast<int>(last.size()) + 1, columns));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FirstEditionOnTheTerminal, ::testing::Values(Size{80, 25}, Size{57, 13}),
                         [](const auto& info) {
                           return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
                         });

// The third edition's farewell after a row of dots whose length the key's
// timing sets: on the real-time clock the key typed right after the n-th dot
// is seen by the next poll, so the row holds n dots (n + 1 if the key came
// late). Whichever it is, the 66-character first line continues a row of at
// most 14 dots and starts the next row after 15 or more; the other lines
// each start a row, and the cursor ends at column 1 below them.
class FarewellAfterTheDots : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FarewellAfterTheDots, FirstLineFollowsTheDotsByTheFitRule) {
  const std::size_t key_after = GetParam();
  PtyTerminal terminal({kTarvol3}, {.screen = {"$ tarvol3"}, .environment = RealTimeTones()});
  ASSERT_TRUE(terminal.WaitForOutput(kQuestion, kLongWait)) << terminal.Dump();
  terminal.Type("42\r");
  const auto dots_row = [](const PtyTerminal& t) { return FindRow(t, kQuestion) + 1; };
  ASSERT_TRUE(terminal.WaitFor([&](const PtyTerminal& t) { return t.Row(dots_row(t)).size() >= key_after; }, kLongWait))
      << terminal.Dump();
  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();

  EXPECT_EQ(terminal.Row(1), "$ tarvol3");
  const int row = dots_row(terminal);
  ASSERT_GT(row, 1) << terminal.Dump();
  const std::string dots_and_more = terminal.Row(row);
  const std::size_t dots = std::min(dots_and_more.find_first_not_of('.'), dots_and_more.size());
  ASSERT_GE(dots, key_after) << terminal.Dump();
  RecordProperty("dots_on_the_row", static_cast<int>(dots));
  int next = row;
  if (dots <= 14) {
    EXPECT_EQ(dots_and_more, Repeat('.', dots) + std::string(kFarewell[0])) << terminal.Dump();
  } else {
    EXPECT_EQ(dots_and_more, Repeat('.', dots)) << terminal.Dump();
    EXPECT_EQ(terminal.Row(++next), kFarewell[0]) << terminal.Dump();
  }
  for (std::size_t line = 1; line < kFarewell.size(); ++line) EXPECT_EQ(terminal.Row(++next), kFarewell[line]);
  EXPECT_EQ(terminal.Row(next + 1), "");
  const CursorState cursor = terminal.Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, next + 1);
  EXPECT_EQ(cursor.column, 1);
}

INSTANTIATE_TEST_SUITE_P(KeyTimings, FarewellAfterTheDots, ::testing::Values(14, 15),
                         [](const auto& info) { return "KeyAfter" + std::to_string(info.param) + "Dots"; });

// With the standard output going to a file, the file gets the exact bytes:
// lines ending in 13, 10, the dots 80 to a line with the line end just
// before the 81st; the keys still come from the terminal, where the typed
// line is echoed and nothing else is written.
struct RedirectedOutputCase {
  const char* name;
  std::string program;
  std::string song;  // typed on the terminal, "" for the first edition
  std::string head;  // what comes before the dots
};
void PrintTo(const RedirectedOutputCase& c, std::ostream* out) { *out << c.name; }

class RedirectedOutput : public ::testing::TestWithParam<RedirectedOutputCase> {};

std::string BannerBytes() {
  std::string bytes;
  for (std::string_view line : kBanner) bytes += std::string(line) + "\r\n";
  return bytes;
}

TEST_P(RedirectedOutput, FileGetsTheExactBytes) {
  const RedirectedOutputCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string file = scratch.File("out");
  PtyTerminal terminal({c.program}, {.screen = {"$ run > out"}, .environment = FastTones(), .stdout_path = file});
  // Typed once the program has the terminal: it asks where the cursor stands
  // right after it has switched off the terminal's own echo.
  ASSERT_TRUE(terminal.WaitForOutput("\x1b[6n", kLongWait));
  terminal.Type(c.song);
  // Two full lines of dots and a few on the third.
  ASSERT_TRUE(WaitForFile(file, [](const std::string& bytes) {
    return std::count(bytes.begin(), bytes.end(), '.') > 170;
  })) << ReadFile(file);
  terminal.Type("k");
  ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();

  const std::string bytes = ReadFile(file);
  ASSERT_TRUE(bytes.starts_with(c.head)) << bytes;
  const auto dots = static_cast<std::size_t>(
      std::count(bytes.begin() + static_cast<std::ptrdiff_t>(c.head.size()), bytes.end(), '.'));
  EXPECT_EQ(bytes, c.head + StreamDots(dots));
  EXPECT_EQ(terminal.Row(1), "$ run > out");
  if (c.song.empty()) {
    EXPECT_EQ(VisibleText(terminal.Output()), "") << "the screen gets nothing";
  } else {
    EXPECT_EQ(terminal.Row(2), c.song.substr(0, c.song.size() - 1)) << "the echo of the typed line";
    EXPECT_EQ(terminal.Row(3), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, RedirectedOutput,
                         ::testing::Values(RedirectedOutputCase{"FirstEdition", kTarvol, "", ""},
                                           RedirectedOutputCase{"SecondEdition", kTarvol2, "42\r",
                                                                BannerBytes() + kQuestion + "42\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvol::testing
