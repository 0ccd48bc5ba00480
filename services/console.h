#pragma once
// Console output: the programs' texts on the screen, or on standard output
// while it is redirected. The console keeps its own cursor (ConsoleState is
// the truth; the terminal's cursor is never read back after start), scrolls
// rows ScrollTop..ScrollBottom only, defers the wrap at the right edge until
// the next character, and ends the line before a text that would not fit.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/standard_streams.h"
#include "services/tone_output.h"

namespace tarvol {

// One per program, set up by ConsoleStart.
struct ConsoleState {
  std::uint8_t CursorRow = 1;      // from 1
  std::uint16_t CursorColumn = 1;  // from 1; LineWidth + 1: row full, wrap pending
  std::uint8_t LineWidth = 80;     // columns, at most 255
  std::uint8_t ScreenRows = 25;
  std::uint8_t ScrollTop = 1;
  std::uint8_t ScrollBottom = 24;  // ScreenRows - 1: the bottom row stays out
  std::uint16_t StreamColumn = 1;  // column of the redirected output stream
  bool OutputRedirected = false;
  bool InputRedirected = false;
  bool ScrollOnFirstOutput = false;  // the cursor was found on the bottom row
  bool ScreenTouched = false;        // set by the first output to reach the screen
};

class Console {
 public:
  // `tone_output` is waited on before the bell sounds.
  Console(platform::Screen& screen, platform::StandardStreams& streams, ToneOutput& tone_output)
      : Console(screen, streams, [&tone_output] { tone_output.WaitUntilIdle(); }) {}
  // The same with the wait given directly: it blocks until the tone output
  // is idle.
  Console(platform::Screen& screen, platform::StandardStreams& streams, std::function<void()> wait_until_tones_idle);

  // Notes the screen and the redirection of the standard streams. Draws nothing.
  void ConsoleStart();

  // At the orderly end: the cursor back at the console's cursor, visible, the
  // display given back. Does nothing unless the screen was touched.
  void ConsoleRestore();

  // The fit rule, then the text; the cursor stays after it. Sends what it
  // wrote (one write per call).
  void PrintText(std::string_view text);
  // PrintText, then a line end (code 13). Sends what it wrote.
  void PrintLine(std::string_view text);

  // One character, with the control functions of codes 7, 9, 10, 11, 12, 13,
  // 28..31; follows redirection (the stream table) like PrintText. This and
  // the calls below leave their output buffered until Flush, except the bell,
  // which sends what is buffered before it waits for the tone output.
  // A failing redirected stream raises its run-time error; a full disk loses
  // the byte silently.
  void WriteChar(std::uint8_t code);
  // The same on the screen even while the output is redirected (the line
  // editor's echo), or on the stream only.
  void WriteScreenChar(std::uint8_t code);
  void WriteStreamChar(std::uint8_t code);

  // Moves the console's cursor, and the screen's, to (row, column); column may
  // be LineWidth + 1. Used by the line editor.
  void MoveCursor(int row, int column);

  // The cursor shown with `shape` while a line is read; hidden otherwise.
  void ShowCursor(platform::CursorShape shape);
  void HideCursor();

  // A run-time report or the pause wrote 13, 10 past the console: column 1
  // of the next row, staying on ScrollBottom, nothing scrolled.
  void FollowReportLineEnd();

  // Sends what the operation wrote, to the screen and to the redirected
  // stream, one write each; run before every poll and wait. A failing stream
  // raises its run-time error here; a full disk loses the bytes silently.
  void Flush();

  const ConsoleState& State() const { return state_; }

 private:
  void Print(std::string_view text);
  // Follows what changed under the program: a resized display, a stop and
  // continue. Run at the start of every operation that draws.
  void FollowScreen(bool fresh_row_after_resume);
  void FirstOutput();
  void NextLine();
  void WriteCell(std::uint8_t code);
  void PlaceCursor();
  void WriteStreamByte(std::uint8_t byte);
  void Bell();

  platform::Screen& screen_;
  platform::StandardStreams& streams_;
  std::function<void()> wait_until_tones_idle_;
  ConsoleState state_;
  std::uint8_t start_line_width_ = 80;  // LineWidth as found at start
  std::string stream_pending_;          // bytes for the redirected stream, sent by Flush
};

}  // namespace tarvol
