// The sequences sent are those of platform/terminal/terminal_sequences.h.

#include "platform/terminal/terminal_output.h"

#include <algorithm>

#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_sequences.h"

namespace tarvol::platform {

GlyphTable Utf8Glyphs() {
  GlyphTable glyphs;
  for (int code = 0; code < 256; ++code) glyphs[code] = Cp437ToUtf8(static_cast<std::uint8_t>(code));
  return glyphs;
}

TerminalOutput::TerminalOutput(const TerminalKind& kind, int columns, int rows)
    : kind_(kind), columns_(columns), rows_(rows) {}

std::string TerminalOutput::StartText() const { return kind_.xterm ? std::string(kAltSendsEscape) : std::string(); }

void TerminalOutput::TakeOverScreen(int scroll_top, int scroll_bottom) {
  if (kind_.dumb || taken_over_) return;
  taken_over_ = true;
  pending_ += kHideCursor;
  cursor_visible_ = false;
  pending_ += kPlainColours;
  pending_ += kAutowrapOff;
  SetScrollRegion(scroll_top, scroll_bottom);
}

void TerminalOutput::SetScrollRegion(int top, int bottom) {
  // A region must span two rows at least; a one-row display keeps none.
  if (kind_.dumb || top >= bottom || (top == region_top_ && bottom == region_bottom_)) return;
  AppendScrollRegion(pending_, top, bottom);
  region_top_ = top;
  region_bottom_ = bottom;
  ForgetCursor();  // the region homes the cursor
}

void TerminalOutput::ResetScrollRegion() {
  if (kind_.dumb || region_top_ == 0) return;
  pending_ += kWholeDisplayScrolls;
  region_top_ = region_bottom_ = 0;
  ForgetCursor();
}

void TerminalOutput::MoveCursor(int row, int column) {
  if (kind_.dumb) return;
  const CellPosition target{row, column};
  if (cursor_known_ && cursor_ == target) return;
  if (cursor_known_ && cursor_.row == row && column == 1) {
    pending_ += '\r';
  } else {
    AppendCursorMove(pending_, row, column);
  }
  cursor_ = target;
  cursor_known_ = true;
}

void TerminalOutput::WriteGlyph(std::uint8_t code) {
  const std::string& glyph = kind_.glyphs[code];
  pending_ += glyph;
  // A one-byte glyph is one column wide everywhere; others may be two on a
  // terminal that draws ambiguous-width characters wide. In the last column
  // the cursor stays put with autowrap off, or wraps with it on.
  if (cursor_known_ && glyph.size() == 1 && cursor_.column < columns_) {
    ++cursor_.column;
  } else {
    ForgetCursor();
  }
}

void TerminalOutput::CarriageReturn() {
  pending_ += '\r';
  if (cursor_known_) cursor_.column = 1;
}

void TerminalOutput::LineFeed() {
  pending_ += '\n';
  if (!cursor_known_) return;
  const int bottom = region_top_ == 0 ? rows_ : region_bottom_;
  if (cursor_.row != bottom && cursor_.row < rows_) ++cursor_.row;
}

void TerminalOutput::EraseRow(int row) {
  if (kind_.dumb) return;
  MoveCursor(row, 1);
  pending_ += kEraseRow;
}

bool TerminalOutput::WriteBottomRow(std::string_view line) {
  if (kind_.dumb || !taken_over_ || region_top_ == 0 || region_bottom_ >= rows_) return false;
  const bool known = cursor_known_;
  const CellPosition back = cursor_;
  EraseRow(rows_);
  const std::size_t room = static_cast<std::size_t>(std::max(columns_ - 1, 0));
  for (const char c : line.substr(0, std::min(line.size(), room))) {
    const auto code = static_cast<std::uint8_t>(c);
    WriteGlyph(code >= 0x20 && code < 0x7F ? code : '?');
  }
  if (known) {
    MoveCursor(back.row, back.column);
  } else {
    ForgetCursor();
  }
  return true;
}

void TerminalOutput::SetCursorShape(CursorShape shape) {
  if (kind_.dumb) return;
  if (shape == CursorShape::kHidden) {
    if (cursor_visible_) pending_ += kHideCursor;
    cursor_visible_ = false;
    return;
  }
  if (shape != shape_) {
    if (shape == CursorShape::kOverwrite) {
      pending_ += kind_.linux_console ? kLinuxUnderlineCursor : kUnderlineCursor;
      shape_changed_ = true;
    } else if (shape == CursorShape::kInsert) {
      pending_ += kind_.linux_console ? kLinuxLowerHalfCursor : kBlockCursor;
      shape_changed_ = true;
    } else if (shape_changed_) {
      pending_ += kind_.linux_console ? kLinuxOwnCursor : kOwnCursor;
    }
    shape_ = shape;
  }
  if (!cursor_visible_) pending_ += kShowCursor;
  cursor_visible_ = true;
}

void TerminalOutput::Bell() { pending_ += '\a'; }

void TerminalOutput::Resized(int columns, int rows) {
  if (!taken_over_ || kind_.dumb) return;
  // Terminals reset the region on a resize: send it again, clipped to the new
  // height, and put the cursor back where the buffered output expects it.
  columns_ = std::min(columns, 255);
  rows_ = std::max(rows, 2);
  std::string again;
  if (region_top_ != 0) {
    region_bottom_ = std::min(region_bottom_, rows_ - 1);
    if (region_bottom_ > region_top_) {
      AppendScrollRegion(again, region_top_, region_bottom_);
    } else {
      region_top_ = region_bottom_ = 0;
    }
  }
  CellPosition at = Clamped(sent_cursor_known_ ? sent_cursor_ : restore_cursor_);
  if (region_top_ != 0) at.row = std::min(at.row, region_bottom_);  // the bottom row stays out
  AppendCursorMove(again, at.row, at.column);
  pending_.insert(0, again);
  ForgetCursor();  // the buffered output may have assumed rows that are gone
}

std::string TerminalOutput::TakePending() {
  sent_cursor_known_ = cursor_known_;
  sent_cursor_ = cursor_;
  std::string text;
  text.swap(pending_);
  return text;
}

CellPosition TerminalOutput::Clamped(CellPosition at) const {
  return CellPosition{std::max(1, std::min(at.row, rows_)), std::max(1, std::min(at.column, columns_))};
}

std::string TerminalOutput::RestoreText() const {
  std::string restore;
  if (!kind_.dumb && taken_over_) {
    const CellPosition back = Clamped(restore_cursor_);
    restore += kWholeDisplayScrolls;
    restore += kAutowrapOn;
    if (shape_changed_) restore += kind_.linux_console ? kLinuxOwnCursor : kOwnCursor;
    restore += kShowCursor;
    AppendCursorMove(restore, back.row, back.column);
  }
  // The Alt mode was taken at the start, whether the screen was drawn on or not.
  if (kind_.xterm) restore += kAltModeBack;
  return restore;
}

std::string TerminalOutput::RestoreTextInPlace() const {
  std::string restore;
  if (!kind_.dumb && taken_over_) {
    // The region homes the cursor: keep it where it stands.
    restore += kSaveCursor;
    restore += kWholeDisplayScrolls;
    restore += kRestoreCursor;
    restore += kAutowrapOn;
    if (shape_changed_) restore += kind_.linux_console ? kLinuxOwnCursor : kOwnCursor;
    restore += kShowCursor;
  }
  if (kind_.xterm) restore += kAltModeBack;
  return restore;
}

std::string TerminalOutput::CursorBackText() const {
  std::string back_text;
  if (!kind_.dumb && taken_over_) {
    const CellPosition back = Clamped(restore_cursor_);
    AppendCursorMove(back_text, back.row, back.column);
  }
  return back_text;
}

std::string TerminalOutput::ReapplyText() const {
  std::string reapply = StartText();
  if (!kind_.dumb && taken_over_) {
    reapply += kPlainColours;
    reapply += kAutowrapOff;
    if (region_top_ != 0) {
      // The region homes the cursor: keep it where the shell left it.
      reapply += kSaveCursor;
      AppendScrollRegion(reapply, region_top_, region_bottom_);
      reapply += kRestoreCursor;
    }
    if (shape_ == CursorShape::kOverwrite) reapply += kind_.linux_console ? kLinuxUnderlineCursor : kUnderlineCursor;
    if (shape_ == CursorShape::kInsert) reapply += kind_.linux_console ? kLinuxLowerHalfCursor : kBlockCursor;
    reapply += cursor_visible_ ? kShowCursor : kHideCursor;
  }
  return reapply;
}

void TerminalOutput::CursorBack() {
  if (kind_.dumb || !taken_over_) return;
  const CellPosition at = Clamped(sent_cursor_known_ ? sent_cursor_ : restore_cursor_);
  AppendCursorMove(pending_, at.row, at.column);
  cursor_ = at;
  cursor_known_ = sent_cursor_known_;
}

}  // namespace tarvol::platform
