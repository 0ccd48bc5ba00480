/*
 * Asks the terminal for its cursor position and takes in input until the report comes or time runs
 * out.
 */
#include "platform/terminal/cursor_question.h"

#include "platform/terminal/terminal_sequences.h"

namespace tarvol::platform {

std::optional<CellPosition> CursorQuestion::Start() {
  if (!start_asked_) {
    // Set before asking, so a failed first question is remembered too.
    start_asked_ = true;
    start_ = Ask();
  }
  return start_;
}

std::optional<CellPosition> CursorQuestion::Ask() {
  if (!line_.TakeTyped(input_)) return std::nullopt;
  input_.CursorAsked();
  if (!line_.Send(kAskCursor)) return std::nullopt;
  const auto deadline = clock_.Now() + timeout_;
  while (input_.ReportOutstanding()) {
    const auto now = clock_.Now();
    if (now >= deadline) return std::nullopt;
    // Rounded up: a remainder under 1 ms would otherwise become a zero wait.
    if (!line_.TakeMore(input_, std::chrono::ceil<std::chrono::milliseconds>(deadline - now))) break;
  }
  if (input_.ReportOutstanding()) return std::nullopt;
  return input_.ReportAnswer();
}

}  // namespace tarvol::platform
