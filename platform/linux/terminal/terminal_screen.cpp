#include "platform/linux/terminal/terminal_screen.h"

#include <algorithm>
#include <vector>

#include "platform/terminal/sequence_screen.h"

namespace tarvol::platform {

namespace {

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
  return MakeSequenceScreen(*device);
}

}  // namespace tarvol::platform
