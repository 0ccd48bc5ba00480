#include "platform/terminal/sequence_screen.h"

#include <algorithm>

namespace tarvol::platform {

namespace {

// The console's state is the truth: the screen never reads the terminal
// back, it sends each cell, move and scroll as it is asked for, and the
// output skips moves to where the terminal's cursor already stands.
class SequenceScreen final : public Screen {
 public:
  explicit SequenceScreen(TerminalPort& terminal) : terminal_(terminal), output_(terminal.Output()) {}

  ScreenGeometry Query() override {
    ScreenGeometry geometry{output_.Columns(), output_.Rows(), 0, 0};
    if (const auto at = terminal_.StartCursor()) {
      geometry.cursor_row = at->row;
      geometry.cursor_column = at->column;
    }
    return geometry;
  }

  void TakeOver(int scroll_top, int scroll_bottom) override { output_.TakeOverScreen(scroll_top, scroll_bottom); }

  void WriteCells(int row, int column, std::span<const std::uint8_t> codes) override {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      output_.MoveCursor(row, column + static_cast<int>(i));
      output_.WriteGlyph(codes[i]);
    }
    Placed(row, column + static_cast<int>(codes.size()));
  }

  void ScrollUp(int top, int bottom) override {
    if (top >= bottom) {  // a region of one row is only blanked
      output_.EraseRow(top);
      return;
    }
    output_.SetScrollRegion(top, bottom);
    output_.MoveCursor(bottom, 1);
    output_.LineFeed();
  }

  void BlankRows(int top, int bottom) override {
    for (int row = top; row <= bottom; ++row) output_.EraseRow(row);
  }

  void PlaceCursor(int row, int column) override {
    output_.MoveCursor(row, std::min(column, output_.Columns()));
    Placed(row, column);
  }

  void SetCursorShape(CursorShape shape) override { output_.SetCursorShape(shape); }

  void Bell() override { output_.Bell(); }

  // The system's console output: at the hardware cursor, the whole display
  // scrolling. Before the program drew anything the terminal's own cursor and
  // wrap serve as they are.
  void WriteConsoleText(std::string_view bytes) override {
    const bool owned = output_.TakenOver();
    if (owned) {
      output_.ResetScrollRegion();
      output_.MoveCursor(cursor_.row, std::min(cursor_.column, output_.Columns()));
    }
    for (const char byte : bytes) {
      if (byte == '\r') {
        output_.CarriageReturn();
        cursor_.column = 1;
      } else if (byte == '\n') {
        output_.LineFeed();
        cursor_.row = std::min(cursor_.row + 1, output_.Rows());
      } else {
        if (owned && cursor_.column > output_.Columns()) {  // the wrap comes with the next character
          output_.CarriageReturn();
          output_.LineFeed();
          cursor_ = {std::min(cursor_.row + 1, output_.Rows()), 1};
        }
        if (owned) output_.MoveCursor(cursor_.row, cursor_.column);
        output_.WriteGlyph(static_cast<std::uint8_t>(byte));
        ++cursor_.column;
      }
    }
    if (owned) Placed(cursor_.row, cursor_.column);
  }

  void Flush() override { terminal_.Flush(); }

  Change TakeChange() override {
    Change change;
    if (const auto size = terminal_.TakeNewSize()) {
      change.resized = true;
      change.geometry = {size->columns, size->rows, 0, 0};
    }
    if (terminal_.TakeContinued()) {
      change.resumed = true;
      change.geometry = {output_.Columns(), output_.Rows(), 0, 0};
      if (const auto at = terminal_.AskCursor()) {
        change.geometry.cursor_row = at->row;
        change.geometry.cursor_column = at->column;
      }
    }
    return change;
  }

  void GiveBack(int row, int column) override {
    Placed(row, column);
    terminal_.Flush();
    terminal_.GiveBack();
  }

 private:
  // The hardware cursor as the console left it: where it was placed, or
  // after the last cell written. A signal's restore leaves the cursor there.
  void Placed(int row, int column) {
    cursor_ = {row, column};
    output_.SetRestoreCursor(row, column);
  }

  TerminalPort& terminal_;
  TerminalOutput& output_;
  CellPosition cursor_{1, 1};
};

}  // namespace

std::unique_ptr<Screen> MakeSequenceScreen(TerminalPort& terminal) {
  return std::make_unique<SequenceScreen>(terminal);
}

}  // namespace tarvol::platform
