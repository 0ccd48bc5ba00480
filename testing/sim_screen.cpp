/*
 * Holds a text display as one flat array of character codes, row after row, with rows and columns
 * counted from 1. Reads and writes of single cells go through At, which throws for a place off the
 * screen. Console text moves the cursor as it writes, while the cell, scroll and blank operations
 * leave it alone. Resize and Resume also record a change, which stays until TakeChange collects
 * it.
 */
#include "testing/sim_screen.h"

#include <algorithm>
#include <stdexcept>

namespace tarvol::platform {

SimScreen::SimScreen(int columns, int rows, int cursor_row, int cursor_column, char fill)
    : geometry_{columns, rows, cursor_row, cursor_column},
      cells_(static_cast<std::size_t>(columns * rows), static_cast<std::uint8_t>(fill)),
      cursor_row_(cursor_row),
      cursor_column_(cursor_column) {}

void SimScreen::Resize(int columns, int rows) {
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(columns * rows), ' ');
  // At still indexes by the old width here, so geometry_ and cells_ may change only after this
  // copy.
  for (int row = 1; row <= std::min(rows, geometry_.rows); ++row) {
    for (int column = 1; column <= std::min(columns, geometry_.columns); ++column) {
      cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))] = At(row, column);
    }
  }
  cells_ = std::move(cells);
  geometry_.columns = columns;
  geometry_.rows = rows;
  cursor_row_ = std::min(cursor_row_, rows);
  cursor_column_ = std::min(cursor_column_, columns);
  change_.resized = true;
  change_.geometry = {columns, rows, 0, 0};
}

void SimScreen::Resume(int row, int column) {
  cursor_row_ = row;
  cursor_column_ = column;
  change_.resumed = true;
  change_.geometry = {geometry_.columns, geometry_.rows, row, column};
}

std::uint8_t& SimScreen::At(int row, int column) {
  if (row < 1 || row > geometry_.rows || column < 1 || column > geometry_.columns) {
    throw std::out_of_range("cell " + std::to_string(row) + "," + std::to_string(column) + " is off the screen");
  }
  // On 80 columns, row 2 column 3 is index 82.
  return cells_[static_cast<std::size_t>((row - 1) * geometry_.columns + (column - 1))];
}

std::uint8_t SimScreen::Cell(int row, int column) const { return const_cast<SimScreen*>(this)->At(row, column); }

// The region is only recorded; scrolling follows the rows passed to ScrollUp.
void SimScreen::TakeOver(int scroll_top, int scroll_bottom) {
  taken_over_ = true;
  scroll_top_ = scroll_top;
  scroll_bottom_ = scroll_bottom;
}

// Nothing wraps: a run past the right edge throws after its earlier cells are written.
void SimScreen::WriteCells(int row, int column, std::span<const std::uint8_t> codes) {
  for (std::size_t i = 0; i < codes.size(); ++i) At(row, column + static_cast<int>(i)) = codes[i];
}

void SimScreen::ScrollUp(int top, int bottom) {
  ++scrolls_;
  // Going downwards reads each row before it is overwritten; with top equal to bottom, only the
  // blanking remains.
  for (int row = top; row < bottom; ++row) {
    for (int column = 1; column <= geometry_.columns; ++column) At(row, column) = At(row + 1, column);
  }
  for (int column = 1; column <= geometry_.columns; ++column) At(bottom, column) = ' ';
}

void SimScreen::BlankRows(int top, int bottom) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = 1; column <= geometry_.columns; ++column) At(row, column) = ' ';
  }
}

void SimScreen::PlaceCursor(int row, int column) {
  // A column past the right edge is accepted and kept as given.
  At(row, std::min(column, geometry_.columns));  // checks that the place is on the screen
  cursor_row_ = row;
  cursor_column_ = column;
}

void SimScreen::WriteConsoleText(std::string_view bytes) {
  for (char byte : bytes) {
    if (byte == '\r') {
      cursor_column_ = 1;
    } else if (byte == '\n') {
      if (cursor_row_ == geometry_.rows) {
        ScrollUp(1, geometry_.rows);
      } else {
        ++cursor_row_;
      }
    } else {
      if (cursor_column_ > geometry_.columns) {  // the console wraps at once
        cursor_column_ = 1;
        if (cursor_row_ == geometry_.rows)
          ScrollUp(1, geometry_.rows);
        else
          ++cursor_row_;
      }
      // On 80 columns the 80th byte leaves the cursor at column 81, so a CR LF next moves down one
      // row, not two.
      At(cursor_row_, cursor_column_++) = static_cast<std::uint8_t>(byte);
    }
  }
}

void SimScreen::GiveBack(int row, int column) {
  given_back_ = true;
  cursor_row_ = row;
  cursor_column_ = column;
  shape_ = CursorShape::kStart;
}

std::string SimScreen::Row(int row) const {
  std::string text;
  for (int column = 1; column <= geometry_.columns; ++column) text += static_cast<char>(Cell(row, column));
  return text;
}

}  // namespace tarvol::platform
