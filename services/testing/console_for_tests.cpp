// TEMPORARY, test build only: a stand-in for the console output
// (services/console.cpp), the few operations the line editor and the seed
// prompt use, on the screen and on the redirected stream. It exists only so
// that their tests run before the console lands; the tests check rows and
// cursors as the console defines them, and must pass unchanged against the
// real console. Remove this file from the test build when linking that.

#include <algorithm>
#include <stdexcept>

#include "services/console.h"
#include "services/tone_output.h"

namespace tarvol {

namespace {

// Throws logic_error, not ProgramEnd, so a test that strays outside the supported operations can't
// mistake it for a program's end.
[[noreturn]] void NotInStandIn(const char* what) {
  throw std::logic_error(std::string(what) + " is not in the console stand-in");
}

// Takes the screen over on the first operation that needs it and does nothing after that. The
// stream path never calls it, so a run with output redirected can leave the screen untouched.
void FirstOutput(platform::Screen& screen, ConsoleState& state) {
  if (state.ScreenTouched) return;
  state.ScreenTouched = true;
  screen.TakeOver(state.ScrollTop, state.ScrollBottom);
  if (state.ScrollOnFirstOutput) screen.ScrollUp(state.ScrollTop, state.ScrollBottom);
  screen.SetCursorShape(platform::CursorShape::kHidden);
}

// On the bottom scrolling row the text moves up and CursorRow stays; elsewhere the cursor moves
// down. With 25 rows, a line end on row 24 scrolls and leaves the cursor on row 24.
void NextLine(platform::Screen& screen, ConsoleState& state) {
  state.CursorColumn = 1;
  if (state.CursorRow == state.ScrollBottom) {
    screen.ScrollUp(state.ScrollTop, state.ScrollBottom);
  } else {
    ++state.CursorRow;
  }
  screen.PlaceCursor(state.CursorRow, 1);
}

void ScreenChar(platform::Screen& screen, ConsoleState& state, std::uint8_t code) {
  FirstOutput(screen, state);
  switch (code) {
    case 7: screen.Bell(); return;
    // Either code is a complete line end, so sending both would advance two rows.
    case 10:
    case 13: NextLine(screen, state); return;
    case 9: case 11: case 12: case 28: case 29: case 30: case 31: NotInStandIn("this control code");
    default: break;
  }
  // The wrap waits for the next character. On an 80-column screen, filling column 80 leaves
  // CursorColumn at 81, and a line end then moves down just one row instead of leaving an empty
  // one.
  if (state.CursorColumn > state.LineWidth) NextLine(screen, state);
  screen.WriteCells(state.CursorRow, state.CursorColumn, std::span(&code, 1));
  ++state.CursorColumn;
}

void StreamChar(platform::StandardStreams& streams, ConsoleState& state, std::uint8_t code) {
  switch (code) {
    // Code 0 is dropped: it writes no byte and doesn't move StreamColumn.
    case 0: return;
    case 10:
    case 13: streams.Write("\r\n"); state.StreamColumn = 1; return;
    case 9: case 11: case 12: NotInStandIn("this control code");
    default: {
      const char byte = static_cast<char>(code);
      streams.Write(std::string_view(&byte, 1));
      ++state.StreamColumn;
    }
  }
}

}  // namespace

// Ignores the device and exists so that a Console can be built. services/tone_output.cpp defines
// the same constructor, so a build can link only one of them.
ToneOutput::ToneOutput(platform::ToneDevice&) {}

Console::Console(platform::Screen& screen, platform::StandardStreams& streams, ToneOutput& tone_output)
    : screen_(screen), streams_(streams), tone_output_(tone_output) {}

// Only reads the geometry and stream kinds; the screen itself stays as it is until FirstOutput.
// The redirection flags are sampled here, so streams must be set up beforehand.
void Console::ConsoleStart() {
  const platform::ScreenGeometry geometry = screen_.Query();
  state_.LineWidth = static_cast<std::uint8_t>(geometry.columns);
  state_.ScreenRows = static_cast<std::uint8_t>(geometry.rows);
  state_.ScrollTop = 1;
  state_.ScrollBottom = static_cast<std::uint8_t>(geometry.rows - 1);
  state_.CursorRow = static_cast<std::uint8_t>(geometry.cursor_row > 0 ? geometry.cursor_row : geometry.rows);
  state_.CursorColumn = static_cast<std::uint8_t>(geometry.cursor_column > 0 ? geometry.cursor_column : 1);
  // The last row lies outside the scrolling area. A cursor on row 25 of 25 is moved to row 24, and
  // the scroll that makes room there is put off until something is written.
  if (state_.CursorRow == state_.ScreenRows) {
    state_.CursorRow = state_.ScrollBottom;
    state_.ScrollOnFirstOutput = true;
  }
  state_.OutputRedirected = !streams_.OutputIsConsole();
  state_.InputRedirected = !streams_.InputIsConsole();
}

void Console::WriteChar(std::uint8_t code) {
  if (state_.OutputRedirected) {
    StreamChar(streams_, state_, code);
  } else {
    ScreenChar(screen_, state_, code);
  }
}
// This and WriteStreamChar ignore OutputRedirected, so a caller can address one side directly.
void Console::WriteScreenChar(std::uint8_t code) { ScreenChar(screen_, state_, code); }
void Console::WriteStreamChar(std::uint8_t code) { StreamChar(streams_, state_, code); }

void Console::MoveCursor(int row, int column) {
  FirstOutput(screen_, state_);
  state_.CursorRow = static_cast<std::uint8_t>(row);
  state_.CursorColumn = static_cast<std::uint8_t>(column);
  // The state keeps the requested column, even one past the edge that stands for a pending wrap;
  // the screen's cursor is held at the last column.
  screen_.PlaceCursor(row, std::min(column, static_cast<int>(state_.LineWidth)));
}

void Console::ShowCursor(platform::CursorShape shape) {
  FirstOutput(screen_, state_);
  screen_.PlaceCursor(state_.CursorRow, std::min(state_.CursorColumn, state_.LineWidth));
  screen_.SetCursorShape(shape);
}

// Skips FirstOutput, so hiding the cursor doesn't take the screen over.
void Console::HideCursor() { screen_.SetCursorShape(platform::CursorShape::kHidden); }

void Console::Flush() { screen_.Flush(); }

void Console::ConsoleRestore() { NotInStandIn("ConsoleRestore"); }
void Console::PrintText(std::string_view) { NotInStandIn("PrintText"); }
void Console::PrintLine(std::string_view) { NotInStandIn("PrintLine"); }
void Console::FollowReportLineEnd() { NotInStandIn("FollowReportLineEnd"); }

}  // namespace tarvol
