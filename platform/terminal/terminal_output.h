#pragma once
// TerminalOutput: the control sequences and glyphs for what the screen draws,
// gathered into one text that the device sends in one write, and the texts
// that give the terminal back and take it again. Pure: nothing here touches
// a descriptor.
//
// It follows the terminal's cursor so that a move to where it already
// stands costs nothing; after a glyph whose width the terminal may see
// differently (anything but ASCII) or one in the last column, the next move
// is sent in full. A dumb terminal gets glyphs, CR, LF and BEL only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/terminal/terminal_input_queue.h"

namespace tarvol::platform {

// Each code's glyph in the terminal's character set, as the bytes sent.
using GlyphTable = std::array<std::string, 256>;

// Code page 437's glyphs in UTF-8, as a UTF-8 terminal shows them. A
// terminal in another character set gets its table from the back end that
// knows the locale: the page's emulator is always UTF-8, so nothing here
// converts between character sets.
GlyphTable Utf8Glyphs();

struct TerminalKind {
  bool dumb = false;           // TERM=dumb or none: no control sequences at all
  bool linux_console = false;  // its own cursor shapes
  bool xterm = false;          // Alt as an ESC prefix while the program runs
  GlyphTable glyphs = Utf8Glyphs();
};

class TerminalOutput {
 public:
  TerminalOutput(const TerminalKind& kind, int columns, int rows);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  bool Dumb() const { return kind_.dumb; }

  // What the start sends before anything else (the xterm's Alt mode).
  std::string StartText() const;

  // The first output: cursor hidden, the terminal's own colours, autowrap
  // off, rows top..bottom as the scrolling region.
  void TakeOverScreen(int scroll_top, int scroll_bottom);
  bool TakenOver() const { return taken_over_; }
  void SetScrollRegion(int top, int bottom);
  void ResetScrollRegion();
  void MoveCursor(int row, int column);
  void WriteGlyph(std::uint8_t code);
  void CarriageReturn();
  void LineFeed();
  void EraseRow(int row);
  void SetCursorShape(CursorShape shape);
  void Bell();
  // A line of printable ASCII on the bottom row, which the scrolling region
  // leaves out and the screen never enters, cut to the row's width less
  // one; the cursor then goes back where it stood. Returns false, writing
  // nothing, where there is no such row (a dumb terminal, the screen not
  // taken over, no scrolling region).
  bool WriteBottomRow(std::string_view line);
  void SetRestoreCursor(int row, int column) { restore_cursor_ = {row, column}; }

  // The terminal was resized to `rows`: the region (which terminals reset on
  // a resize) and the cursor go out again before what is buffered.
  void Resized(int columns, int rows);

  // What is buffered, handed over for sending; from then on the texts below
  // take the cursor where it leaves it.
  bool HasPending() const { return !pending_.empty(); }
  std::string TakePending();

  // The text that undoes the screen's modes and leaves the cursor at the
  // console's cursor; the text that takes them again after a stop. The
  // cursor is left where the shell put it meanwhile, for the program to ask;
  // CursorBack puts it where the program left it.
  std::string RestoreText() const;
  std::string ReapplyText() const;
  // The restore text in two parts, for an end that a stop may come through:
  // all it undoes with the cursor left where it stands, then the move to
  // the console's cursor alone. Together they leave the terminal as
  // RestoreText does.
  std::string RestoreTextInPlace() const;
  std::string CursorBackText() const;
  void CursorBack();

 private:
  CellPosition Clamped(CellPosition at) const;
  void ForgetCursor() { cursor_known_ = false; }

  TerminalKind kind_;
  int columns_, rows_;
  std::string pending_;
  bool cursor_known_ = false;
  CellPosition cursor_;
  bool sent_cursor_known_ = false;
  CellPosition sent_cursor_;  // the terminal's cursor after the last send
  CellPosition restore_cursor_{1, 1};
  bool taken_over_ = false;
  int region_top_ = 0, region_bottom_ = 0;  // 0: the whole display
  bool cursor_visible_ = true;
  bool shape_changed_ = false;
  CursorShape shape_ = CursorShape::kStart;
};

}  // namespace tarvol::platform
