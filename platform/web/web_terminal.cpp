// The terminal emulator on the page, driven with the control sequences a
// Linux terminal gets (platform/terminal_sequences.h).

#include "platform/web/web_terminal.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/cp437.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminal_sequences.h"
#include "platform/web/page_bridge.h"

namespace tarvol::platform {

namespace {

constexpr std::chrono::milliseconds kReportTimeout{300};
// A wait for a key ends at once when one is typed; meanwhile it looks up
// this often to keep the sound coming.
constexpr int kWaitSliceMilliseconds = 40;

std::string CursorMove(int row, int column) {
  std::string text;
  AppendCursorMove(text, row, column);
  return text;
}

}  // namespace

void PauseOnPage(int milliseconds) { tarvol_page_wait(milliseconds); }

WebTerminal::WebTerminal(std::function<void()> while_waiting)
    : while_waiting_(std::move(while_waiting)),
      columns_(std::clamp(tarvol_page_columns(), 1, 255)),
      rows_(std::max(tarvol_page_rows(), 2)) {}

void WebTerminal::TakeArrived() {
  std::array<std::uint8_t, 4096> bytes;
  for (;;) {
    const std::size_t got = tarvol_page_take_input(bytes.data(), bytes.size());
    if (got == 0) return;
    input_.insert(input_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
    last_input_time_ = Clock::now();
  }
}

// Takes the first whole answer ESC [ row ; column R out of the bytes that
// came after the question; whatever else came stays input.
bool WebTerminal::TakeCursorReport() {
  for (std::size_t start = report_from_; start + 1 < input_.size(); ++start) {
    if (input_[start] != 0x1B || input_[start + 1] != '[') continue;
    int numbers[2] = {0, 0};
    std::size_t at = start + 2;
    bool whole = true;
    for (int index = 0; index < 2 && whole; ++index) {
      int digits = 0;
      while (at < input_.size() && input_[at] >= '0' && input_[at] <= '9' && digits < 5) {
        numbers[index] = numbers[index] * 10 + (input_[at++] - '0');
        ++digits;
      }
      whole = digits > 0 && at < input_.size() && input_[at] == (index == 0 ? ';' : 'R');
      ++at;
    }
    if (!whole) continue;
    input_.erase(input_.begin() + static_cast<std::ptrdiff_t>(start), input_.begin() + static_cast<std::ptrdiff_t>(at));
    start_cursor_ = Cell{numbers[0], numbers[1]};
    return true;
  }
  return false;
}

std::optional<WebTerminal::Cell> WebTerminal::StartCursor() {
  if (cursor_asked_) return start_cursor_;
  cursor_asked_ = true;
  TakeArrived();  // typed before the question: input, never its answer
  report_from_ = input_.size();
  Append(kAskCursor);
  Flush();
  const auto deadline = Clock::now() + kReportTimeout;
  for (;;) {
    TakeArrived();
    if (TakeCursorReport() || Clock::now() >= deadline) break;
    if (while_waiting_) while_waiting_();
    PauseOnPage(kWaitSliceMilliseconds);
  }
  return start_cursor_;
}

void WebTerminal::ReadInput(std::chrono::milliseconds timeout) {
  Flush();
  const std::size_t before = input_.size();
  TakeArrived();
  const bool forever = timeout.count() < 0;
  const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  while (input_.size() == before && (forever || Clock::now() < deadline)) {
    if (while_waiting_) while_waiting_();
    PauseOnPage(kWaitSliceMilliseconds);
    TakeArrived();
  }
}

void WebTerminal::DiscardInput() {
  input_.clear();
  tarvol_page_discard_input();
}

void WebTerminal::Flush() {
  if (output_.empty()) return;
  tarvol_page_write(output_.data(), output_.size());
  output_.clear();
}

namespace {

// The console's screen on the emulator. The console's state is the truth:
// each cell, move and scroll is sent as it is asked for.
class WebScreen final : public Screen {
 public:
  explicit WebScreen(WebTerminal& terminal) : terminal_(terminal) {}

  ScreenGeometry Query() override {
    ScreenGeometry geometry{terminal_.Columns(), terminal_.Rows(), 0, 0};
    if (const auto at = terminal_.StartCursor()) {
      geometry.cursor_row = at->row;
      geometry.cursor_column = at->column;
    }
    return geometry;
  }

  void TakeOver(int scroll_top, int scroll_bottom) override {
    if (taken_over_) return;
    taken_over_ = true;
    terminal_.Append(kHideCursor);
    cursor_visible_ = false;
    terminal_.Append(kPlainColours);
    terminal_.Append(kAutowrapOff);
    SetRegion(scroll_top, scroll_bottom);
  }

  void WriteCells(int row, int column, std::span<const std::uint8_t> codes) override {
    terminal_.Append(CursorMove(row, column));
    for (const std::uint8_t code : codes) terminal_.Append(Cp437ToUtf8(code));
    cursor_ = {row, column + static_cast<int>(codes.size())};
  }

  void ScrollUp(int top, int bottom) override {
    if (top >= bottom) {  // a region of one row is only blanked
      BlankRows(top, top);
      return;
    }
    SetRegion(top, bottom);
    terminal_.Append(CursorMove(bottom, 1));
    terminal_.Append("\n");
  }

  void BlankRows(int top, int bottom) override {
    for (int row = top; row <= bottom; ++row) {
      terminal_.Append(CursorMove(row, 1));
      terminal_.Append(kEraseRow);
    }
  }

  void PlaceCursor(int row, int column) override {
    terminal_.Append(CursorMove(row, std::min(column, terminal_.Columns())));
    cursor_ = {row, column};
  }

  void SetCursorShape(CursorShape shape) override {
    if (shape == CursorShape::kHidden) {
      if (cursor_visible_) terminal_.Append(kHideCursor);
      cursor_visible_ = false;
      return;
    }
    if (shape != shape_) {
      if (shape == CursorShape::kOverwrite) {
        terminal_.Append(kUnderlineCursor);
        shape_changed_ = true;
      } else if (shape == CursorShape::kInsert) {
        terminal_.Append(kBlockCursor);
        shape_changed_ = true;
      } else if (shape_changed_) {
        terminal_.Append(kOwnCursor);
      }
      shape_ = shape;
    }
    if (!cursor_visible_) terminal_.Append(kShowCursor);
    cursor_visible_ = true;
  }

  void Bell() override { terminal_.Append("\a"); }

  // The system's console output: at the cursor, the whole display scrolling.
  void WriteConsoleText(std::string_view bytes) override {
    if (taken_over_) {
      if (region_top_ != 0) terminal_.Append(kWholeDisplayScrolls);
      region_top_ = region_bottom_ = 0;
      terminal_.Append(CursorMove(cursor_.row, std::min(cursor_.column, terminal_.Columns())));
    }
    for (const char byte : bytes) {
      if (byte == '\r') {
        terminal_.Append("\r");
        cursor_.column = 1;
      } else if (byte == '\n') {
        terminal_.Append("\n");
        cursor_.row = std::min(cursor_.row + 1, terminal_.Rows());
      } else {
        if (taken_over_ && cursor_.column > terminal_.Columns()) {  // the wrap comes with the next character
          terminal_.Append("\r\n");
          cursor_ = {std::min(cursor_.row + 1, terminal_.Rows()), 1};
        }
        if (taken_over_) terminal_.Append(CursorMove(cursor_.row, cursor_.column));
        terminal_.Append(Cp437ToUtf8(static_cast<std::uint8_t>(byte)));
        ++cursor_.column;
      }
    }
  }

  void Flush() override { terminal_.Flush(); }

  void GiveBack(int row, int column) override {
    if (given_back_) return;
    given_back_ = true;
    if (taken_over_) {
      terminal_.Append(kWholeDisplayScrolls);
      terminal_.Append(kAutowrapOn);
      if (shape_changed_) terminal_.Append(kOwnCursor);
      terminal_.Append(kShowCursor);
      terminal_.Append(CursorMove(std::clamp(row, 1, terminal_.Rows()), std::clamp(column, 1, terminal_.Columns())));
    }
    terminal_.Flush();
  }

 private:
  // A region must span two rows at least; sent only when it changes.
  void SetRegion(int top, int bottom) {
    if (top >= bottom || (top == region_top_ && bottom == region_bottom_)) return;
    std::string text;
    AppendScrollRegion(text, top, bottom);
    terminal_.Append(text);
    region_top_ = top;
    region_bottom_ = bottom;
  }

  WebTerminal& terminal_;
  bool taken_over_ = false;
  bool given_back_ = false;
  int region_top_ = 0, region_bottom_ = 0;  // 0: the whole display
  bool cursor_visible_ = true;
  bool shape_changed_ = false;
  CursorShape shape_ = CursorShape::kStart;
  WebTerminal::Cell cursor_{1, 1};  // the console's cursor, as last placed or written past
};

// The keyboard's input half on the emulator. The page has no break key of
// its own: Ctrl-C comes as its byte, as from a terminal in raw mode.
class WebInput final : public TerminalInput {
 public:
  explicit WebInput(WebTerminal& terminal) : terminal_(terminal) {}

  std::deque<std::uint8_t>& Input() override { return terminal_.Input(); }
  Clock::time_point LastInputTime() const override { return terminal_.LastInputTime(); }
  Clock::time_point Now() const override { return Clock::now(); }
  // Everything that has arrived is taken: on the page no shell comes after
  // the program to be left keys.
  bool ReadInput(std::chrono::milliseconds timeout, std::size_t) override {
    terminal_.ReadInput(timeout);
    return true;  // the page never hangs up
  }
  void DiscardInput() override { terminal_.DiscardInput(); }
  bool TakeBreak() override { return false; }

 private:
  WebTerminal& terminal_;
};

}  // namespace

std::unique_ptr<Screen> MakeWebScreen(WebTerminal& terminal) { return std::make_unique<WebScreen>(terminal); }

std::unique_ptr<Keyboard> MakeWebKeyboard(WebTerminal& terminal) {
  return std::make_unique<TerminalKeyboard>(std::make_unique<WebInput>(terminal));
}

}  // namespace tarvol::platform
