// The screen on a recording terminal port: each call the console makes
// becomes the bytes a terminal gets, taken from the port's output at every
// flush and at the give-back.

#include "platform/terminal/sequence_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarvol::platform {
namespace {

// A terminal of 10 columns and 5 rows that records what is sent to it.
class RecordingTerminal final : public TerminalPort {
 public:
  TerminalOutput& Output() override { return output_; }
  void Flush() override { sent += output_.TakePending(); }
  std::optional<CellPosition> StartCursor() override { return start; }
  std::optional<CellPosition> AskCursor() override { return now; }
  std::optional<Size> TakeNewSize() override { return std::exchange(new_size, std::nullopt); }
  bool TakeContinued() override { return std::exchange(continued, false); }
  void GiveBack() override {
    output_.TakePending();
    sent += "<give back>" + output_.RestoreText();
  }

  std::string sent;
  std::optional<CellPosition> start, now;
  std::optional<Size> new_size;
  bool continued = false;

 private:
  TerminalOutput output_{TerminalKind{}, 10, 5};
};

std::span<const std::uint8_t> Codes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the first output sends: cursor hidden, plain colours, autowrap off,
// rows 1 to 4 scrolling.
const std::string kTaken = "\x1b[?25l\x1b[0m\x1b[?7l\x1b[1;4r";

TEST(SequenceScreen, SendsEachCallAsTheTerminalsBytes) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> calls;
    std::string bytes;
  };
  const Case cases[] = {
      {"cells where they are asked for", [](Screen& s) { s.WriteCells(2, 3, Codes("ab")); }, kTaken + "\x1b[2;3Hab"},
      {"cells that follow on need no move",
       [](Screen& s) {
         s.WriteCells(2, 3, Codes("ab"));
         s.WriteCells(2, 5, Codes("c"));
       },
       kTaken + "\x1b[2;3Habc"},
      {"after the last column the next move is sent in full, clipped to the row",
       [](Screen& s) {
         s.WriteCells(2, 10, Codes("x"));
         s.PlaceCursor(2, 11);
       },
       kTaken + "\x1b[2;10Hx\x1b[2;10H"},
      {"a glyph of code page 437", [](Screen& s) { s.WriteCells(1, 1, Codes("\x03")); },
       kTaken + "\x1b[1;1H\xe2\x99\xa5"},
      {"the region scrolls from its bottom row", [](Screen& s) { s.ScrollUp(1, 4); }, kTaken + "\x1b[4;1H\n"},
      {"a region of one row is blanked", [](Screen& s) { s.ScrollUp(3, 3); }, kTaken + "\x1b[3;1H\x1b[2K"},
      {"rows blanked one by one", [](Screen& s) { s.BlankRows(1, 2); }, kTaken + "\x1b[1;1H\x1b[2K\x1b[2;1H\x1b[2K"},
      {"the editor's shapes show the cursor, hidden again after",
       [](Screen& s) {
         s.SetCursorShape(CursorShape::kOverwrite);
         s.SetCursorShape(CursorShape::kInsert);
         s.SetCursorShape(CursorShape::kHidden);
       },
       kTaken + "\x1b[3 q\x1b[?25h\x1b[1 q\x1b[?25l"},
      {"the bell", [](Screen& s) { s.Bell(); }, kTaken + "\a"},
      {"console text wraps after the last column, not before, the whole display scrolling",
       [](Screen& s) {
         s.PlaceCursor(4, 9);
         s.WriteConsoleText("abc");
       },
       kTaken + "\x1b[4;9H\x1b[r\x1b[4;9Hab\r\n\x1b[5;1Hc"},
      {"a line end in console text: column 1 of the next row",
       [](Screen& s) {
         s.PlaceCursor(2, 4);
         s.WriteConsoleText("a\r\nb");
       },
       kTaken + "\x1b[2;4H\x1b[r\x1b[2;4Ha\r\nb"},
      {"the give-back leaves the cursor at the console's cursor",
       [](Screen& s) {
         s.WriteCells(2, 1, Codes("a"));
         s.GiveBack(2, 2);
       },
       kTaken + "\x1b[2;1Ha<give back>\x1b[r\x1b[?7h\x1b[?25h\x1b[2;2H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal terminal;
    const auto screen = MakeSequenceScreen(terminal);
    screen->TakeOver(1, 4);
    c.calls(*screen);
    screen->Flush();
    EXPECT_EQ(terminal.sent, c.bytes);
  }
}

// Before the screen is taken over the system's console output goes out at
// the terminal's own cursor with its own wrap: no move, no region.
TEST(SequenceScreen, ConsoleTextBeforeTheScreenIsTakenUsesTheTerminalsCursor) {
  RecordingTerminal terminal;
  const auto screen = MakeSequenceScreen(terminal);
  screen->WriteConsoleText("0123456789ab\r\n");
  screen->Flush();
  EXPECT_EQ(terminal.sent, "0123456789ab\r\n");
}

// The start's geometry from the port's answer, or none; what changed under
// the program from its resize and its continue.
TEST(SequenceScreen, AsksThePortWhereTheCursorStandsAndWhatChanged) {
  RecordingTerminal terminal;
  const auto screen = MakeSequenceScreen(terminal);
  ScreenGeometry geometry = screen->Query();
  EXPECT_EQ(geometry.columns, 10);
  EXPECT_EQ(geometry.rows, 5);
  EXPECT_EQ(geometry.cursor_row, 0) << "no answer: unknown";
  terminal.start = CellPosition{3, 4};
  geometry = screen->Query();
  EXPECT_EQ(geometry.cursor_row, 3);
  EXPECT_EQ(geometry.cursor_column, 4);

  EXPECT_FALSE(screen->TakeChange().resized);
  terminal.new_size = TerminalPort::Size{12, 6};
  Screen::Change change = screen->TakeChange();
  EXPECT_TRUE(change.resized);
  EXPECT_EQ(change.geometry.columns, 12);
  EXPECT_EQ(change.geometry.cursor_row, 0);

  terminal.continued = true;
  terminal.now = CellPosition{5, 1};
  change = screen->TakeChange();
  EXPECT_TRUE(change.resumed);
  EXPECT_EQ(change.geometry.cursor_row, 5);
  EXPECT_EQ(change.geometry.cursor_column, 1);
  EXPECT_TRUE(terminal.sent.empty()) << "nothing drawn";
}

}  // namespace
}  // namespace tarvol::platform
