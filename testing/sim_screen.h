#pragma once
// A simulated text display: every cell, the cursor, its shape, the scrolling
// region and the bells, readable by tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen.h"

namespace tarvol::platform {

class SimScreen final : public Screen {
 public:
  // A screen of `columns` x `rows` whose cells all show `fill`, with the
  // cursor at (cursor_row, cursor_column) when the program starts.
  SimScreen(int columns, int rows, int cursor_row, int cursor_column, char fill = ' ');

  ScreenGeometry Query() override { return geometry_; }
  void TakeOver(int scroll_top, int scroll_bottom) override;
  void WriteCells(int row, int column, std::span<const std::uint8_t> codes) override;
  void ScrollUp(int top, int bottom) override;
  void BlankRows(int top, int bottom) override;
  void PlaceCursor(int row, int column) override;
  void SetCursorShape(CursorShape shape) override { shape_ = shape; }
  void Bell() override { ++bells_; }
  void WriteConsoleText(std::string_view bytes) override;
  void Flush() override { ++flushes_; }
  void GiveBack(int row, int column) override;
  Change TakeChange() override { return std::exchange(change_, Change{}); }

  // The display becomes `columns` x `rows` (cells outside it are gone,
  // new ones blank); the console hears of it at its next operation.
  void Resize(int columns, int rows);
  // The program was stopped and continued, and the shell has left the
  // cursor at (row, column) meanwhile.
  void Resume(int row, int column);

  // Row `row` (from 1) as text, one character per cell.
  std::string Row(int row) const;
  std::uint8_t Cell(int row, int column) const;
  int CursorRow() const { return cursor_row_; }
  int CursorColumn() const { return cursor_column_; }
  CursorShape Shape() const { return shape_; }
  int Bells() const { return bells_; }
  int Flushes() const { return flushes_; }
  bool TakenOver() const { return taken_over_; }
  bool GivenBack() const { return given_back_; }
  int ScrollTop() const { return scroll_top_; }
  int ScrollBottom() const { return scroll_bottom_; }
  // How many times any row scrolled.
  int Scrolls() const { return scrolls_; }

 private:
  std::uint8_t& At(int row, int column);

  ScreenGeometry geometry_;
  std::vector<std::uint8_t> cells_;
  int cursor_row_, cursor_column_;
  CursorShape shape_ = CursorShape::kStart;
  int scroll_top_ = 0, scroll_bottom_ = 0;
  int bells_ = 0, flushes_ = 0, scrolls_ = 0;
  bool taken_over_ = false, given_back_ = false;
  Change change_;
};

}  // namespace tarvol::platform
