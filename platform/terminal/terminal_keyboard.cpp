#include "platform/terminal/terminal_keyboard.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "platform/terminal/key_decoder.h"

namespace tarvol::platform {

namespace {

constexpr std::chrono::milliseconds kEscapeTimeout{kEscapeTimeoutMilliseconds};

}  // namespace

TerminalKeyboard::TerminalKeyboard(std::unique_ptr<TerminalInput> input) : input_(std::move(input)) {}

void TerminalKeyboard::DecodeNext() {
  if (next_) return;
  std::deque<std::uint8_t>& bytes = input_->Input();
  while (!bytes.empty()) {
    // No key is longer than this window, so the decoder never waits for
    // bytes that are already here.
    std::array<std::uint8_t, kLongestKeySequence> window;
    const std::size_t count = std::min(bytes.size(), window.size());
    std::copy_n(bytes.begin(), count, window.begin());
    // A hung-up terminal sends nothing more: whatever is unfinished is
    // decided now.
    const bool timed_out = hung_up_ || input_->Now() - input_->LastInputTime() >= kEscapeTimeout;
    const KeyDecoding decoding = DecodeKey(std::span(window.data(), count), timed_out);
    if (decoding.outcome == KeyDecoding::Outcome::kIncomplete) break;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(decoding.consumed));
    if (decoding.outcome == KeyDecoding::Outcome::kKey) {
      next_ = decoding.key;
      return;
    }
  }
  if (input_->TakeBreak()) next_ = kCtrlBreakKey;
}

bool TerminalKeyboard::KeyWaiting() {
  std::deque<std::uint8_t>& bytes = input_->Input();
  for (;;) {
    DecodeNext();
    if (next_ || hung_up_) break;
    const std::size_t before = bytes.size();
    hung_up_ = !input_->ReadInput(std::chrono::milliseconds(0), 1);
    if (bytes.size() == before) {  // nothing more has come, but perhaps a break
      DecodeNext();
      break;
    }
  }
  // An unfinished key (a lone Esc) gets the rest of its escape timeout now:
  // the bytes that would finish it come within that time or never.
  while (!next_ && !hung_up_ && !bytes.empty()) {
    const auto left = kEscapeTimeout - (input_->Now() - input_->LastInputTime());
    if (left > std::chrono::milliseconds(0)) {
      hung_up_ = !input_->ReadInput(std::chrono::ceil<std::chrono::milliseconds>(left), 1);
    }
    const std::size_t before = bytes.size();
    DecodeNext();
    if (!next_ && bytes.size() == before && left <= std::chrono::milliseconds(0)) break;
  }
  return next_.has_value();
}

PcKey TerminalKeyboard::TakeKey() {
  if (!KeyWaiting()) throw std::logic_error("TakeKey with no key waiting");
  return *std::exchange(next_, std::nullopt);
}

PcKey TerminalKeyboard::WaitForKey() {
  for (;;) {
    if (KeyWaiting()) return TakeKey();
    if (hung_up_) return kCtrlBreakKey;
    // Wait for input; while an unfinished sequence is pending, only until its
    // timeout, after which it is decided without more bytes.
    std::chrono::milliseconds timeout(-1);
    if (!input_->Input().empty()) {
      const auto left = kEscapeTimeout - (input_->Now() - input_->LastInputTime());
      timeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(1));
    }
    hung_up_ = !input_->ReadInput(timeout, 1);
  }
}

void TerminalKeyboard::EmptyTypeAhead() {
  next_.reset();
  input_->DiscardInput();
  input_->TakeBreak();
}

}  // namespace tarvol::platform
