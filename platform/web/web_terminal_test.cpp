// The page's terminal port and the screen on it, run natively: the test
// plays the page's side of the bridge, with libvterm as its terminal
// emulator answering the cursor question as the page's emulator does.

#include "platform/web/web_terminal.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/web/page_bridge.h"

namespace tarvol::platform {
namespace {

// The page: its emulator, the bytes typed and not yet taken by the program.
struct FakePage {
  FakePage(int rows, int columns);
  ~FakePage() {
    vterm_free(vterm);
    page = nullptr;
  }
  FakePage(const FakePage&) = delete;
  FakePage& operator=(const FakePage&) = delete;

  void Show(std::string_view bytes) {
    written += bytes;
    vterm_input_write(vterm, bytes.data(), bytes.size());
  }
  CellPosition Cursor() const {
    VTermPos at{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm), &at);
    return {at.row + 1, at.col + 1};
  }
  std::string Row(int row) const {
    std::string text;
    for (int column = 0; column < columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row - 1, column}, &cell);
      text += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0] < 0x80 ? cell.chars[0] : '?');
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  int rows, columns;
  VTerm* vterm = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};
  bool answers = true;
  bool visible = true;
  int shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  std::string typed;
  std::string written;  // everything the program sent

  static FakePage* page;  // the one the bridge's functions reach
};

FakePage* FakePage::page = nullptr;

FakePage::FakePage(int rows, int columns) : rows(rows), columns(columns) {
  page = this;
  vterm = vterm_new(rows, columns);
  vterm_set_utf8(vterm, 1);
  screen = vterm_obtain_screen(vterm);
  callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<FakePage*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->visible = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->shape = value->number;
    return 1;
  };
  vterm_screen_set_callbacks(screen, &callbacks, this);
  vterm_screen_reset(screen, 1);
  vterm_output_set_callback(
      vterm,
      [](const char* bytes, std::size_t size, void* user) {
        auto* self = static_cast<FakePage*>(user);
        if (self->answers) self->typed.append(bytes, size);
      },
      this);
}

}  // namespace
}  // namespace tarvol::platform

using tarvol::platform::FakePage;

extern "C" {
void tarvol_page_write(const char* bytes, std::size_t size) { FakePage::page->Show(std::string_view(bytes, size)); }
int tarvol_page_columns() { return FakePage::page->columns; }
int tarvol_page_rows() { return FakePage::page->rows; }
std::size_t tarvol_page_take_input(std::uint8_t* bytes, std::size_t capacity) {
  const std::size_t size = std::min(capacity, FakePage::page->typed.size());
  std::memcpy(bytes, FakePage::page->typed.data(), size);
  FakePage::page->typed.erase(0, size);
  return size;
}
void tarvol_page_discard_input() { FakePage::page->typed.clear(); }
// The page lets time pass; a key typed meanwhile ends the wait sooner.
void tarvol_page_wait(int milliseconds) {
  if (FakePage::page->typed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 5)));
}
}

namespace tarvol::platform {
namespace {

struct PageRun {
  FakePage fake{25, 80};
  WebTerminal terminal{nullptr};
};

// The editor's cursor shapes reach the emulator as the console asks for
// them, and the give-back leaves the cursor visible in the emulator's own
// shape, at the console's cursor, whichever shape and visibility it had.
TEST(WebTerminal, TheEditorsShapesShowAndTheGiveBackRestoresTheCursor) {
  struct Case {
    CursorShape shape;
    bool visible;
    int shown;  // libvterm's shape
  };
  const Case cases[] = {
      {CursorShape::kOverwrite, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {CursorShape::kInsert, true, VTERM_PROP_CURSORSHAPE_BLOCK},
      {CursorShape::kHidden, false, 0},
  };
  for (const Case& last : cases) {
    PageRun run;
    const auto screen = MakeWebScreen(run.terminal);
    screen->Query();
    screen->TakeOver(1, 24);
    screen->Flush();
    EXPECT_FALSE(run.fake.visible) << "hidden while the program writes";
    for (const Case& c : cases) {
      screen->SetCursorShape(c.shape);
      screen->Flush();
      EXPECT_EQ(run.fake.visible, c.visible) << static_cast<int>(c.shape);
      if (c.visible) {
        EXPECT_EQ(run.fake.shape, c.shown) << static_cast<int>(c.shape);
      }
    }
    // The underline shows that the shape is given back, not left as it was.
    screen->SetCursorShape(CursorShape::kOverwrite);
    screen->SetCursorShape(last.shape);
    const std::uint8_t dot = '.';
    screen->WriteCells(24, 3, {&dot, 1});
    screen->GiveBack(24, 4);
    SCOPED_TRACE(static_cast<int>(last.shape));
    EXPECT_TRUE(run.fake.visible);
    EXPECT_EQ(run.fake.shape, VTERM_PROP_CURSORSHAPE_BLOCK);
    EXPECT_EQ(run.fake.Cursor(), (CellPosition{24, 4}));
    EXPECT_EQ(run.fake.Row(24), "  .");
    const std::string written = run.fake.written;
    screen->GiveBack(24, 4);
    EXPECT_EQ(run.fake.written, written) << "given back once";
  }
}

// The console learns where the emulator's cursor stands from its answer;
// what was typed before the question and around the answer stays input.
// Without an answer the console is told nothing.
TEST(WebTerminal, TheCursorReportIsTakenOutOfWhatWasTyped) {
  {
    PageRun run;
    run.fake.Show("\x1b[6;9H");
    run.fake.typed = "ab";
    const auto screen = MakeWebScreen(run.terminal);
    const ScreenGeometry geometry = screen->Query();
    EXPECT_EQ(geometry.columns, 80);
    EXPECT_EQ(geometry.rows, 25);
    EXPECT_EQ(geometry.cursor_row, 6);
    EXPECT_EQ(geometry.cursor_column, 9);
    run.fake.typed = "c";
    run.terminal.ReadInput(std::chrono::milliseconds(0));
    EXPECT_EQ(std::string(run.terminal.Input().begin(), run.terminal.Input().end()), "abc");
    EXPECT_EQ(screen->Query().cursor_row, 6) << "asked once";
  }
  {
    PageRun run;
    run.fake.answers = false;
    const auto screen = MakeWebScreen(run.terminal);
    const ScreenGeometry geometry = screen->Query();
    EXPECT_EQ(geometry.cursor_row, 0);
    EXPECT_EQ(geometry.cursor_column, 0);
  }
}

// As on a Linux terminal: what was typed before the question is taken in
// first, so that a key that looks like an answer (Shift-F3, ESC [ 1 ; 2 R)
// stays a key and the emulator's own answer is the one taken out.
TEST(WebTerminal, AKeyLikeAnAnswerTypedBeforeTheQuestionStaysAKey) {
  PageRun run;
  run.fake.Show("\x1b[3;4H");
  run.fake.typed = "\x1b[1;2R";
  EXPECT_EQ(run.terminal.StartCursor(), (CellPosition{3, 4}));
  EXPECT_EQ(std::string(run.terminal.Input().begin(), run.terminal.Input().end()), "\x1b[1;2R");
  EXPECT_TRUE(run.fake.typed.empty()) << "the answer was taken too";
}

// As on a Linux terminal: the give-back sends the restore and nothing else —
// output drawn and not flushed is dropped — once, and nothing is sent
// after it.
TEST(WebTerminal, TheGiveBackSendsTheRestoreOnceAndNothingAfterIt) {
  PageRun run;
  TerminalOutput& output = run.terminal.Output();
  output.TakeOverScreen(1, 24);
  output.MoveCursor(3, 1);
  output.WriteGlyph('a');
  run.terminal.Flush();
  output.SetRestoreCursor(3, 2);
  const std::string restore = output.RestoreText();
  output.WriteGlyph('b');  // drawn, never flushed
  const std::size_t before = run.fake.written.size();
  run.terminal.GiveBack();
  EXPECT_EQ(run.fake.written.substr(before), restore);
  EXPECT_EQ(run.fake.Row(3), "a") << "the unflushed output was dropped";

  run.terminal.GiveBack();
  output.WriteGlyph('c');
  run.terminal.Flush();
  run.terminal.ReadInput(std::chrono::milliseconds(0));
  EXPECT_EQ(run.fake.written.size(), before + restore.size()) << "given back once, nothing after it";
}

// What the screen drew goes out before the program looks for a key or
// waits for one, without a flush of its own.
TEST(WebTerminal, AReadSendsWhatWasDrawnFirst) {
  for (const auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
    PageRun run;
    const auto screen = MakeWebScreen(run.terminal);
    screen->TakeOver(1, 24);
    const std::uint8_t text[] = {'h', 'i'};
    screen->WriteCells(3, 1, text);
    ASSERT_EQ(run.fake.Row(3), "");
    run.terminal.ReadInput(timeout);
    EXPECT_EQ(run.fake.Row(3), "hi") << timeout.count();
  }
}

}  // namespace
}  // namespace tarvol::platform
