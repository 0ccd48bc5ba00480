#include "platform/terminal/terminal_output.h"

#include <gtest/gtest.h>

namespace tarvol::platform {
namespace {

TerminalKind Xterm() { return {.dumb = false, .linux_console = false, .xterm = true}; }

// After a resize the region is sent again, clipped to the new height, with
// the cursor where the program left it, before what is buffered; the restore
// and reapply texts follow the new size.
TEST(TerminalOutput, AResizeSendsTheRegionAgainClippedToTheNewHeight) {
  TerminalOutput output(Xterm(), 80, 25);
  output.TakeOverScreen(1, 24);
  output.MoveCursor(24, 5);
  output.WriteGlyph('.');
  output.SetRestoreCursor(24, 6);
  output.TakePending();
  output.MoveCursor(24, 7);
  output.Resized(60, 15);
  EXPECT_EQ(output.TakePending(), "\x1b[1;14r\x1b[14;6H\x1b[24;7H");
  EXPECT_EQ(output.Rows(), 15);
  EXPECT_EQ(output.Columns(), 60);
  EXPECT_EQ(output.RestoreText(), "\x1b[r\x1b[?7h\x1b[?25h\x1b[15;6H\x1b[?1036r");
}

// The end's restore in two parts: everything but the cursor, which the
// region's reset would home and so is kept where it stands; then the move to
// the console's cursor alone.
TEST(TerminalOutput, TheRestoreInTwoPartsMovesTheCursorOnlyInTheSecond) {
  TerminalOutput output(Xterm(), 80, 25);
  output.TakeOverScreen(1, 24);
  output.SetCursorShape(CursorShape::kOverwrite);
  output.SetRestoreCursor(7, 90);
  output.TakePending();
  EXPECT_EQ(output.RestoreTextInPlace(),
            "\x1b"
            "7\x1b[r\x1b"
            "8\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1036r");
  EXPECT_EQ(output.CursorBackText(), "\x1b[7;80H");

  TerminalOutput dumb({.dumb = true}, 80, 25);
  dumb.TakeOverScreen(1, 24);
  EXPECT_EQ(dumb.RestoreTextInPlace() + dumb.CursorBackText(), "");
}

// The reapply text takes the modes again but leaves the cursor alone; the
// cursor goes back only when asked.
TEST(TerminalOutput, ReapplyLeavesTheCursorToBeAskedForOrPutBack) {
  TerminalOutput output(Xterm(), 80, 25);
  output.TakeOverScreen(1, 24);
  output.MoveCursor(3, 9);
  output.TakePending();
  EXPECT_EQ(output.ReapplyText(),
            "\x1b[?1036s\x1b[?1036h\x1b[0m\x1b[?7l\x1b"
            "7\x1b[1;24r\x1b"
            "8\x1b[?25l");
  output.CursorBack();
  EXPECT_EQ(output.TakePending(), "\x1b[3;9H");
}

// A notice goes on the bottom row, which the region leaves out, cut to the
// row's width less one, control bytes never sent; the cursor goes back to
// where the screen had it. Where there is no such row nothing is written.
TEST(TerminalOutput, ANoticeOnTheBottomRowLeavesTheCursorWhereItWas) {
  TerminalOutput output(Xterm(), 12, 25);
  output.TakeOverScreen(1, 24);
  output.MoveCursor(24, 5);
  output.TakePending();
  ASSERT_TRUE(output.WriteBottomRow("tar\x1bol: gone"));
  EXPECT_EQ(output.TakePending(), "\x1b[25;1H\x1b[2Ktar?ol: gon\x1b[24;5H");
  EXPECT_EQ(output.RestoreText(), "\x1b[r\x1b[?7h\x1b[?25h\x1b[1;1H\x1b[?1036r") << "the restore's cursor unchanged";

  TerminalOutput not_taken(Xterm(), 80, 25);
  EXPECT_FALSE(not_taken.WriteBottomRow("tarvol: gone"));
  TerminalOutput dumb({.dumb = true}, 80, 25);
  dumb.TakeOverScreen(1, 24);
  EXPECT_FALSE(dumb.WriteBottomRow("tarvol: gone"));
  EXPECT_EQ(not_taken.TakePending() + dumb.TakePending(), "");
}

// A dumb terminal gets glyphs, CR, LF and BEL only, and nothing to restore.
TEST(TerminalOutput, ADumbTerminalGetsNoSequences) {
  TerminalOutput output({.dumb = true}, 80, 25);
  output.TakeOverScreen(1, 24);
  output.MoveCursor(5, 5);
  output.SetCursorShape(CursorShape::kInsert);
  output.WriteGlyph('a');
  output.CarriageReturn();
  output.LineFeed();
  output.Bell();
  EXPECT_EQ(output.TakePending(), "a\r\n\a");
  EXPECT_EQ(output.RestoreText(), "");
  EXPECT_EQ(output.ReapplyText(), "");
}

}  // namespace
}  // namespace tarvol::platform
