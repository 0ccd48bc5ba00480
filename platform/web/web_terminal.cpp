// The terminal emulator on the page, driven with the control sequences a
// Linux terminal gets (platform/terminal/terminal_sequences.h), through the screen
// and the output buffer that the Linux terminal uses too.

#include "platform/web/web_terminal.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/terminal/sequence_screen.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_sequences.h"
#include "platform/web/page_bridge.h"

namespace tarvol::platform {

namespace {

constexpr std::chrono::milliseconds kReportTimeout{300};
// The emulator as the page's terminal: an xterm-like screen in UTF-8 that
// keeps the Alt key to the page.
TerminalKind PageTerminalKind() { return {.dumb = false, .linux_console = false, .xterm = false}; }

}  // namespace

void PauseOnPage(int milliseconds) { tarvol_page_wait(milliseconds); }

WebTerminal::WebTerminal(std::function<void()> while_waiting)
    : while_waiting_(std::move(while_waiting)),
      input_(SteadyInputClock()),
      output_(PageTerminalKind(), std::clamp(tarvol_page_columns(), 1, 255), std::max(tarvol_page_rows(), 2)) {}

void WebTerminal::TakeArrived() {
  std::array<std::uint8_t, 4096> bytes;
  for (;;) {
    const std::size_t got = tarvol_page_take_input(bytes.data(), bytes.size());
    if (got == 0) return;
    input_.Append(bytes.data(), got);
  }
}

void WebTerminal::Send(std::string_view bytes) {
  if (!bytes.empty()) tarvol_page_write(bytes.data(), bytes.size());
}

std::optional<CellPosition> WebTerminal::StartCursor() {
  if (!cursor_asked_) {
    cursor_asked_ = true;
    start_cursor_ = AskCursor();
  }
  return start_cursor_;
}

std::optional<CellPosition> WebTerminal::AskCursor() {
  Flush();
  TakeArrived();  // typed before the question: input, never its answer
  input_.CursorAsked();
  Send(kAskCursor);
  const auto deadline = Clock::now() + kReportTimeout;
  for (;;) {
    TakeArrived();
    if (!input_.ReportOutstanding() || Clock::now() >= deadline) break;
    if (while_waiting_) while_waiting_();
    PauseOnPage(kPageWaitSliceMilliseconds);
  }
  if (input_.ReportOutstanding()) return std::nullopt;
  return input_.ReportAnswer();
}

void WebTerminal::ReadInput(std::chrono::milliseconds timeout) {
  // What was drawn goes out before any poll or wait.
  Flush();
  const std::size_t before = input_.Bytes().size();
  TakeArrived();
  const bool forever = timeout.count() < 0;
  const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  while (input_.Bytes().size() == before && (forever || Clock::now() < deadline)) {
    if (while_waiting_) while_waiting_();
    PauseOnPage(kPageWaitSliceMilliseconds);
    TakeArrived();
  }
}

void WebTerminal::DiscardInput() {
  input_.Clear();
  tarvol_page_discard_input();
}

void WebTerminal::Flush() { Send(output_.TakePending()); }

void WebTerminal::GiveBack() {
  if (given_back_) return;
  given_back_ = true;
  output_.TakePending();  // what was not flushed is dropped, as on Linux
  Send(output_.RestoreText());
}

namespace {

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

std::unique_ptr<Screen> MakeWebScreen(WebTerminal& terminal) { return MakeSequenceScreen(terminal); }

std::unique_ptr<Keyboard> MakeWebKeyboard(WebTerminal& terminal) {
  return std::make_unique<TerminalKeyboard>(std::make_unique<WebInput>(terminal));
}

}  // namespace tarvol::platform
