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

bool WebTerminal::Send(std::string_view bytes) {
  if (!bytes.empty()) tarvol_page_write(bytes.data(), bytes.size());
  return true;  // the page never goes away under the program
}

// What was drawn goes first; then everything typed is taken in: on the page
// no shell comes after the program to be left keys.
bool WebTerminal::TakeTyped(TerminalInputQueue&) {
  Flush();
  TakeArrived();
  return true;
}

bool WebTerminal::TakeMore(TerminalInputQueue&, std::chrono::milliseconds wait) {
  TakeArrived();
  if (input_.ReportOutstanding() && wait.count() > 0) {
    if (while_waiting_) while_waiting_();
    PauseOnPage(static_cast<int>(std::min<std::int64_t>(wait.count(), kPageWaitSliceMilliseconds)));
    TakeArrived();
  }
  return true;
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

void WebTerminal::Flush() {
  const std::string text = output_.TakePending();
  if (!given_back_) Send(text);  // the give-back is final, as on Linux
}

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
