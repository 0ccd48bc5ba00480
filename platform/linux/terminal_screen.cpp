#include "platform/linux/terminal_screen.h"

#include <algorithm>
#include <vector>

namespace tarvol::platform {

namespace {

// A terminal that understands control sequences. The console's state is the
// truth: the screen never reads the terminal back, it sends each cell, move
// and scroll as it is asked for, and the device skips moves to where the
// terminal's cursor already stands.
class TerminalScreen final : public Screen {
 public:
  explicit TerminalScreen(TerminalDevice& device) : device_(device) {}

  ScreenGeometry Query() override {
    ScreenGeometry geometry{device_.Columns(), device_.Rows(), 0, 0};
    if (const auto at = device_.StartCursor()) {
      geometry.cursor_row = at->row;
      geometry.cursor_column = at->column;
    }
    return geometry;
  }

  void TakeOver(int scroll_top, int scroll_bottom) override {
    device_.TakeOverScreen(scroll_top, scroll_bottom);
  }

  void WriteCells(int row, int column, std::span<const std::uint8_t> codes) override {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      device_.MoveCursor(row, column + static_cast<int>(i));
      device_.WriteGlyph(codes[i]);
    }
    Placed(row, column + static_cast<int>(codes.size()));
  }

  void ScrollUp(int top, int bottom) override {
    if (top >= bottom) {  // a region of one row is only blanked
      device_.EraseRow(top);
      return;
    }
    device_.SetScrollRegion(top, bottom);
    device_.MoveCursor(bottom, 1);
    device_.LineFeed();
  }

  void BlankRows(int top, int bottom) override {
    for (int row = top; row <= bottom; ++row) device_.EraseRow(row);
  }

  void PlaceCursor(int row, int column) override {
    device_.MoveCursor(row, std::min(column, device_.Columns()));
    Placed(row, column);
  }

  void SetCursorShape(CursorShape shape) override { device_.SetCursorShape(shape); }

  void Bell() override { device_.Bell(); }

  // The system's console output: at the hardware cursor, the whole display
  // scrolling. Before the program drew anything the terminal's own cursor and
  // wrap serve as they are.
  void WriteConsoleText(std::string_view bytes) override {
    const bool owned = device_.TakenOver();
    if (owned) {
      device_.ResetScrollRegion();
      device_.MoveCursor(cursor_.row, std::min(cursor_.column, device_.Columns()));
    }
    for (const char byte : bytes) {
      if (byte == '\r') {
        device_.CarriageReturn();
        cursor_.column = 1;
      } else if (byte == '\n') {
        device_.LineFeed();
        cursor_.row = std::min(cursor_.row + 1, device_.Rows());
      } else {
        if (owned && cursor_.column > device_.Columns()) {  // the wrap comes with the next character
          device_.CarriageReturn();
          device_.LineFeed();
          cursor_ = {std::min(cursor_.row + 1, device_.Rows()), 1};
        }
        if (owned) device_.MoveCursor(cursor_.row, cursor_.column);
        device_.WriteGlyph(static_cast<std::uint8_t>(byte));
        ++cursor_.column;
      }
    }
    if (owned) Placed(cursor_.row, cursor_.column);
  }

  void Flush() override { device_.Flush(); }

  Change TakeChange() override {
    Change change;
    if (const auto size = device_.TakeNewSize()) {
      change.resized = true;
      change.geometry = {size->columns, size->rows, 0, 0};
    }
    if (device_.TakeContinued()) {
      change.resumed = true;
      change.geometry = {device_.Columns(), device_.Rows(), 0, 0};
      if (const auto at = device_.AskCursor()) {
        change.geometry.cursor_row = at->row;
        change.geometry.cursor_column = at->column;
      }
    }
    return change;
  }

  void GiveBack(int row, int column) override {
    Placed(row, column);
    device_.Flush();
    device_.GiveBack();
  }

 private:
  // The hardware cursor as the console left it: where it was placed, or
  // after the last cell written. A signal's restore leaves the cursor there.
  void Placed(int row, int column) {
    cursor_ = {row, column};
    device_.SetRestoreCursor(row, column);
  }

  TerminalDevice& device_;
  CellPosition cursor_{1, 1};
};

// A dumb terminal: a teletype that can only go forward. The screen keeps a
// copy of every cell so that a move to the right, or back to an earlier
// column, can be made by writing the row's cells again.
class TeletypeScreen final : public Screen {
 public:
  explicit TeletypeScreen(TerminalDevice& device)
      : device_(device),
        columns_(device.Columns()),
        rows_(device.Rows()),
        cells_(static_cast<std::size_t>(columns_ * rows_), 0) {}

  ScreenGeometry Query() override { return {columns_, rows_, 0, 0}; }

  void TakeOver(int, int) override {}

  void WriteCells(int row, int column, std::span<const std::uint8_t> codes) override {
    MoveTo(row, column);
    for (const std::uint8_t code : codes) {
      if (at_.column > columns_) break;
      Cell(row, at_.column) = code;
      device_.WriteGlyph(code);
      ++at_.column;
    }
  }

  void ScrollUp(int top, int bottom) override {
    for (int row = top; row < bottom; ++row) {
      std::copy_n(&Cell(row + 1, 1), columns_, &Cell(row, 1));
    }
    std::fill_n(&Cell(bottom, 1), columns_, std::uint8_t{0});
    if (!placed_) return;  // nothing is on the terminal's line yet
    if (at_.row == bottom) {
      device_.CarriageReturn();
      device_.LineFeed();
      at_.column = 1;
    } else if (at_.row > top) {
      --at_.row;  // the terminal's line moved up with its row
    }
  }

  void BlankRows(int top, int bottom) override {
    for (int row = top; row <= bottom; ++row) std::fill_n(&Cell(row, 1), columns_, std::uint8_t{0});
  }

  void PlaceCursor(int row, int column) override { MoveTo(row, column); }

  void SetCursorShape(CursorShape) override {}

  void Bell() override { device_.Bell(); }

  void WriteConsoleText(std::string_view bytes) override {
    for (const char byte : bytes) {
      if (byte == '\r') {
        device_.CarriageReturn();
        at_.column = 1;
      } else if (byte == '\n') {
        device_.LineFeed();
        at_.row = std::min(at_.row + 1, rows_);
      } else {
        device_.WriteGlyph(static_cast<std::uint8_t>(byte));
        ++at_.column;
      }
    }
  }

  void Flush() override { device_.Flush(); }

  void GiveBack(int row, int column) override {
    if (placed_) MoveTo(row, column);
    device_.Flush();
    device_.GiveBack();
  }

 private:
  std::uint8_t& Cell(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }

  void MoveTo(int row, int column) {
    column = std::min(column, columns_ + 1);
    if (!placed_) {
      // The program starts on a fresh line: the terminal's cursor is taken
      // to stand in column 1 of the first row the console addresses.
      placed_ = true;
      at_ = {row, 1};
    }
    if (row != at_.row) {
      // Down: line ends. Up is impossible: a new line stands for the row.
      const int line_ends = row > at_.row ? row - at_.row : 1;
      for (int i = 0; i < line_ends; ++i) {
        device_.CarriageReturn();
        device_.LineFeed();
      }
      at_ = {row, 1};
    }
    if (column < at_.column) {
      device_.CarriageReturn();
      at_.column = 1;
    }
    for (; at_.column < column; ++at_.column) device_.WriteGlyph(Cell(row, at_.column));
  }

  TerminalDevice& device_;
  int columns_, rows_;
  std::vector<std::uint8_t> cells_;  // what the console wrote, 0 where blank
  bool placed_ = false;
  CellPosition at_{1, 1};  // the terminal's cursor, in the console's rows
};

// No terminal at all: the console still runs, with the usual 80 x 25, and
// nothing is drawn.
class NoScreen final : public Screen {
 public:
  ScreenGeometry Query() override { return {80, 25, 0, 0}; }
  void TakeOver(int, int) override {}
  void WriteCells(int, int, std::span<const std::uint8_t>) override {}
  void ScrollUp(int, int) override {}
  void BlankRows(int, int) override {}
  void PlaceCursor(int, int) override {}
  void SetCursorShape(CursorShape) override {}
  void Bell() override {}
  void WriteConsoleText(std::string_view) override {}
  void Flush() override {}
  void GiveBack(int, int) override {}
};

}  // namespace

std::unique_ptr<Screen> MakeTerminalScreen(TerminalDevice* device) {
  if (device == nullptr) return std::make_unique<NoScreen>();
  if (device->Dumb()) return std::make_unique<TeletypeScreen>(*device);
  return std::make_unique<TerminalScreen>(*device);
}

}  // namespace tarvol::platform
