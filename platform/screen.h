#pragma once
// Screen: the text display the console draws on — a grid of cells, a
// scrolling region that keeps the bottom row out, and one cursor. Rows and
// columns count from 1. Abstract so that tests can run the console against a
// simulated screen and read back every cell.

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvol::platform {

enum class CursorShape {
  kHidden,     // while the program writes
  kOverwrite,  // the line editor in overwrite mode: a low line
  kInsert,     // the line editor in insert mode: a block
  kStart,      // the shape found at start, visible
};

struct ScreenGeometry {
  int columns = 80;  // at most 255
  int rows = 25;
  int cursor_row = 0;  // where the cursor stood at start; 0 when unknown
  int cursor_column = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;

  // The display's size and the cursor's position at start. Draws nothing.
  virtual ScreenGeometry Query() = 0;

  // First output: from now on the program owns the display; rows
  // top..bottom scroll, the rows below them are left alone.
  virtual void TakeOver(int scroll_top, int scroll_bottom) = 0;

  // Stores the codes into consecutive cells of one row, from `column` on;
  // each code shows as its code page 437 glyph.
  virtual void WriteCells(int row, int column, std::span<const std::uint8_t> codes) = 0;

  // Moves rows top..bottom up one line and blanks the freed bottom one.
  virtual void ScrollUp(int top, int bottom) = 0;

  // Blanks rows top..bottom.
  virtual void BlankRows(int top, int bottom) = 0;

  virtual void PlaceCursor(int row, int column) = 0;
  virtual void SetCursorShape(CursorShape shape) = 0;

  // Sounds the console bell.
  virtual void Bell() = 0;

  // The system's own console output, used by the run-time error report and
  // the end's pause while standard output is the console: the bytes go out
  // at the cursor, a line end (13, 10) moves it to column 1 of the next row,
  // and on the bottom row the whole display scrolls, bottom row included.
  virtual void WriteConsoleText(std::string_view bytes) = 0;

  // Sends what the operation wrote, in one piece.
  virtual void Flush() = 0;

  // What changed under the program since the last call: the display's new
  // size after a resize (cursor_row and cursor_column 0), or, after the
  // program was stopped and continued, where the cursor stands now (the
  // shell may have written meanwhile; 0 when unknown). Nothing when neither
  // happened. Draws nothing.
  struct Change {
    bool resized = false;
    bool resumed = false;
    ScreenGeometry geometry;
  };
  virtual Change TakeChange() { return {}; }

  // Gives the display back: the cursor at (row, column) with its start
  // shape, the whole display scrolling again. Idempotent.
  virtual void GiveBack(int row, int column) = 0;
};

}  // namespace tarvol::platform
