#include "services/console.h"

#include <algorithm>
#include <span>
#include <utility>

#include "services/program_end.h"
#include "services/stream_errors.h"

namespace tarvol {

namespace {

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kHome = 11;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kCursorRight = 28;
constexpr std::uint8_t kCursorLeft = 29;
constexpr std::uint8_t kCursorUp = 30;
constexpr std::uint8_t kCursorDown = 31;

// A text of this length or more never fits, whatever the width.
constexpr std::size_t kLongestFittingText = 255;

}  // namespace

Console::Console(platform::Screen& screen, platform::StandardStreams& streams,
                 std::function<void()> wait_until_tones_idle)
    : screen_(screen), streams_(streams), wait_until_tones_idle_(std::move(wait_until_tones_idle)) {}

void Console::ConsoleStart() {
  const platform::ScreenGeometry screen = screen_.Query();
  state_ = ConsoleState{};
  state_.LineWidth = static_cast<std::uint8_t>(std::clamp(screen.columns, 1, 255));
  state_.ScreenRows = static_cast<std::uint8_t>(std::clamp(screen.rows, 2, 255));
  state_.ScrollTop = 1;
  state_.ScrollBottom = static_cast<std::uint8_t>(state_.ScreenRows - 1);

  // Where the cursor stands is unknown when the terminal did not say: the
  // bottom row then, as after a command typed at the foot of the screen.
  int row = screen.cursor_row, column = screen.cursor_column;
  if (row < 1 || column < 1) row = state_.ScreenRows, column = 1;
  row = std::min<int>(row, state_.ScreenRows);
  column = std::min<int>(column, state_.LineWidth + 1);
  if (row == state_.ScreenRows) {
    row = state_.ScreenRows - 1;
    state_.ScrollOnFirstOutput = true;
  }
  state_.CursorRow = static_cast<std::uint8_t>(row);
  state_.CursorColumn = static_cast<std::uint16_t>(column);
  start_line_width_ = state_.LineWidth;

  state_.OutputRedirected = !streams_.OutputIsConsole();
  state_.InputRedirected = !streams_.InputIsConsole();
}

void Console::ConsoleRestore() {
  if (!state_.ScreenTouched) return;
  screen_.GiveBack(state_.CursorRow, state_.CursorColumn);
}

void Console::PrintText(std::string_view text) {
  FollowScreen(/*fresh_row_after_resume=*/true);
  Print(text);
  Flush();
}

void Console::PrintLine(std::string_view text) {
  FollowScreen(/*fresh_row_after_resume=*/true);
  Print(text);
  WriteChar(kCarriageReturn);
  Flush();
}

void Console::Print(std::string_view text) {
  // The fit rule: a text that does not fit on the rest of the row starts a
  // new one; one that fits on no row starts at column 1 and wraps.
  const std::size_t length = text.size();
  const int used = (state_.OutputRedirected ? state_.StreamColumn : state_.CursorColumn) - 1;
  const bool fits = length <= kLongestFittingText && used <= state_.LineWidth &&
                    static_cast<std::size_t>(state_.LineWidth - used) >= length;
  if (!fits && used > 0) WriteChar(kCarriageReturn);

  const auto codes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), length);
  if (state_.OutputRedirected) {
    for (const std::uint8_t code : codes) WriteStreamChar(code);
  } else if (length > 0) {
    const bool plain = std::none_of(codes.begin(), codes.end(), [](std::uint8_t code) { return code < 32; });
    if (plain && state_.CursorColumn - 1 + length <= state_.LineWidth) {
      // Within the row and free of control codes: all cells in one pass.
      FirstOutput();
      screen_.WriteCells(state_.CursorRow, state_.CursorColumn, codes);
      state_.CursorColumn = static_cast<std::uint16_t>(state_.CursorColumn + length);
    } else {
      for (const std::uint8_t code : codes) WriteScreenChar(code);
    }
  }
}

void Console::WriteChar(std::uint8_t code) {
  if (state_.OutputRedirected) {
    WriteStreamChar(code);
  } else {
    WriteScreenChar(code);
  }
}

void Console::WriteScreenChar(std::uint8_t code) {
  FollowScreen(/*fresh_row_after_resume=*/false);
  ConsoleState& s = state_;
  switch (code) {
    case kBell: Bell(); return;
    case kTab:
      // At least one space, then on to the next column after a multiple of 8.
      do {
        WriteCell(' ');
      } while ((s.CursorColumn - 1) % 8 != 0);
      return;
    case kLineFeed:
    case kCarriageReturn:
      // The same whether or not the row's wrap is pending: one row down.
      FirstOutput();
      NextLine();
      break;
    case kHome:
      FirstOutput();
      s.CursorRow = s.ScrollTop;
      s.CursorColumn = 1;
      break;
    case kFormFeed:
      FirstOutput();
      screen_.BlankRows(s.ScrollTop, s.ScrollBottom);
      screen_.BlankRows(s.ScreenRows, s.ScreenRows);
      s.CursorRow = s.ScrollTop;
      s.CursorColumn = 1;
      break;
    case kCursorRight:
      FirstOutput();
      if (s.CursorColumn < s.LineWidth) {
        ++s.CursorColumn;
      } else if (s.CursorRow != s.ScrollBottom) {
        ++s.CursorRow;
        s.CursorColumn = 1;
      } else {
        s.CursorColumn = s.LineWidth;
      }
      break;
    case kCursorLeft:
      FirstOutput();
      if (s.CursorColumn > 1) {
        --s.CursorColumn;
      } else if (s.CursorRow != s.ScrollTop) {
        --s.CursorRow;
        s.CursorColumn = s.LineWidth;
      }
      break;
    case kCursorUp:
      FirstOutput();
      if (s.CursorRow != s.ScrollTop) --s.CursorRow;
      break;
    case kCursorDown:
      FirstOutput();
      if (s.CursorRow != s.ScrollBottom) ++s.CursorRow;
      break;
    default: WriteCell(code); return;
  }
  PlaceCursor();  // line ends and moves place the hardware cursor; cells do not
}

void Console::WriteStreamChar(std::uint8_t code) {
  ConsoleState& s = state_;
  switch (code) {
    case kLineFeed:
    case kCarriageReturn:
      WriteStreamByte(kCarriageReturn);
      WriteStreamByte(kLineFeed);
      s.StreamColumn = 1;
      break;
    case kHome:
    case kFormFeed:
      WriteStreamByte(code);
      s.StreamColumn = 1;
      break;
    case kTab:
      WriteStreamByte(code);
      s.StreamColumn = static_cast<std::uint16_t>(((s.StreamColumn - 1) / 8 + 1) * 8 + 1);
      break;
    case 0: break;
    default:
      WriteStreamByte(code);
      if (s.StreamColumn < UINT16_MAX) ++s.StreamColumn;
      break;
  }
}

void Console::MoveCursor(int row, int column) {
  FollowScreen(/*fresh_row_after_resume=*/false);
  FirstOutput();
  state_.CursorRow = static_cast<std::uint8_t>(std::clamp<int>(row, state_.ScrollTop, state_.ScrollBottom));
  state_.CursorColumn = static_cast<std::uint16_t>(std::clamp<int>(column, 1, state_.LineWidth + 1));
  PlaceCursor();
}

void Console::ShowCursor(platform::CursorShape shape) {
  FirstOutput();
  PlaceCursor();
  screen_.SetCursorShape(shape);
}

void Console::HideCursor() {
  if (state_.ScreenTouched) screen_.SetCursorShape(platform::CursorShape::kHidden);
}

void Console::FollowReportLineEnd() {
  state_.CursorColumn = 1;
  if (state_.CursorRow < state_.ScrollBottom) ++state_.CursorRow;
}

void Console::Flush() {
  screen_.Flush();
  if (stream_pending_.empty()) return;
  // What the operation wrote to the stream goes in one write; the pending
  // bytes are taken first, so that an error raised here never sends them twice.
  std::string bytes;
  bytes.swap(stream_pending_);
  const platform::StreamOutcome outcome = streams_.Write(bytes);
  if (outcome.kind == platform::StreamOutcome::Kind::kFailed) {
    RaiseError(RunTimeErrorForStreamFailure(outcome.os_error));
  }
}

// --- helpers ---

// A smaller display: the bottom row and the line width follow it, and the
// cursor stays inside, so that the new bottom row is never entered. A larger
// one gives more rows; the line width never grows past what it was at start,
// so the lines already written keep their breaks. After a stop and continue,
// a text goes on at column 1 of a fresh row below whatever the shell wrote
// meanwhile (scrolling when that is the bottom of the region); a line being
// edited stays where it is.
void Console::FollowScreen(bool fresh_row_after_resume) {
  const platform::Screen::Change change = screen_.TakeChange();
  if (!change.resized && !change.resumed) return;
  ConsoleState& s = state_;
  const platform::ScreenGeometry& now = change.geometry;
  s.ScreenRows = static_cast<std::uint8_t>(std::clamp(now.rows, 2, 255));
  s.ScrollBottom = static_cast<std::uint8_t>(std::max<int>(s.ScreenRows - 1, s.ScrollTop));
  s.LineWidth = static_cast<std::uint8_t>(std::min<int>(start_line_width_, std::clamp(now.columns, 1, 255)));
  s.CursorRow = std::min(s.CursorRow, s.ScrollBottom);
  s.CursorColumn = std::min<std::uint16_t>(s.CursorColumn, static_cast<std::uint16_t>(s.LineWidth + 1));
  if (!s.ScreenTouched || s.OutputRedirected) return;
  if (change.resumed && fresh_row_after_resume && now.cursor_row >= 1) {
    int row = now.cursor_row + (now.cursor_column > 1 ? 1 : 0);
    s.CursorColumn = 1;
    for (; row > s.ScrollBottom; --row) screen_.ScrollUp(s.ScrollTop, s.ScrollBottom);
    s.CursorRow = static_cast<std::uint8_t>(std::max<int>(row, s.ScrollTop));
  }
  PlaceCursor();
}

// Once, before the first cell or cursor move reaches the screen: the program
// takes the display over, hides the cursor, and makes the scroll that was
// pending because the cursor was found on the bottom row.
void Console::FirstOutput() {
  if (state_.ScreenTouched) return;
  state_.ScreenTouched = true;
  screen_.TakeOver(state_.ScrollTop, state_.ScrollBottom);
  screen_.SetCursorShape(platform::CursorShape::kHidden);
  if (state_.ScrollOnFirstOutput) screen_.ScrollUp(state_.ScrollTop, state_.ScrollBottom);
  PlaceCursor();
}

void Console::NextLine() {
  state_.CursorColumn = 1;
  if (state_.CursorRow >= state_.ScrollBottom) {
    screen_.ScrollUp(state_.ScrollTop, state_.ScrollBottom);
    state_.CursorRow = state_.ScrollBottom;
  } else {
    ++state_.CursorRow;
  }
}

// A code shown as its symbol. A full row wraps only now, when the next
// character comes.
void Console::WriteCell(std::uint8_t code) {
  FirstOutput();
  if (state_.CursorColumn > state_.LineWidth) NextLine();
  screen_.WriteCells(state_.CursorRow, state_.CursorColumn, std::span(&code, 1));
  ++state_.CursorColumn;
}

void Console::PlaceCursor() { screen_.PlaceCursor(state_.CursorRow, state_.CursorColumn); }

// One byte to the redirected output, sent with the rest of the operation's
// bytes by Flush.
void Console::WriteStreamByte(std::uint8_t byte) { stream_pending_ += static_cast<char>(byte); }

// The bell waits for the tone output to fall silent, then sounds through the
// system's console output, which follows redirection: into the stream while
// the output is redirected, on the terminal otherwise.
void Console::Bell() {
  Flush();
  if (wait_until_tones_idle_) wait_until_tones_idle_();
  if (state_.OutputRedirected) {
    WriteStreamByte(kBell);
  } else {
    screen_.Bell();
  }
  Flush();
}

}  // namespace tarvol
