/*
 * Buffers terminal input bytes and lifts one cursor report out of them. Asking the question starts
 * a deadline and a count of new bytes at the back of the buffer. Appends then extend that count
 * and rescan just that tail, until a match is stored as the answer or the deadline passes.
 */
#include "platform/terminal/terminal_input_queue.h"

#include <algorithm>

namespace tarvol::platform {

namespace {

constexpr std::uint8_t kEscape = 0x1B;

class SteadyClock final : public InputClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const InputClock& SteadyInputClock() {
  static const SteadyClock clock;
  return clock;
}

void TerminalInputQueue::Append(const std::uint8_t* bytes, std::size_t size) {
  // An empty arrival must not move the arrival time.
  if (size == 0) return;
  bytes_.insert(bytes_.end(), bytes, bytes + size);
  last_arrival_ = clock_.Now();
  if (report_outstanding_) {
    bytes_since_question_ += size;
    TakeCursorReport();
  }
}

void TerminalInputQueue::CursorAsked() {
  report_outstanding_ = true;
  bytes_since_question_ = 0;
  report_deadline_ = clock_.Now() + kLateReportWindow;
}

bool TerminalInputQueue::ReportOutstanding() {
  // Expiry is noticed only when asked; exactly at the deadline still counts as open.
  if (report_outstanding_ && clock_.Now() > report_deadline_) report_outstanding_ = false;
  return report_outstanding_;
}

void TerminalInputQueue::Clear() {
  bytes_.clear();
  bytes_since_question_ = 0;
}

// Takes the first complete answer ESC [ row ; column R out of the bytes that
// arrived after the question.
void TerminalInputQueue::TakeCursorReport() {
  if (!ReportOutstanding()) return;
  const std::size_t size = bytes_.size();
  // Readers may have taken bytes from the front, so the count can exceed what is left.
  const std::size_t from = size - std::min(bytes_since_question_, size);
  for (std::size_t start = from; start < size; ++start) {
    if (bytes_[start] != kEscape) continue;
    std::size_t at = start + 1;
    if (at >= size) return;  // may still become an answer
    if (bytes_[at] != '[') continue;
    int numbers[2] = {0, 0};
    bool complete = false, broken = false;
    for (int index = 0; index < 2 && !broken; ++index) {
      int digits = 0;
      // Five digits at most keeps the number within int; a sixth fails the separator check.
      while (++at < size && bytes_[at] >= '0' && bytes_[at] <= '9' && digits < 5) {
        numbers[index] = numbers[index] * 10 + (bytes_[at] - '0');
        ++digits;
      }
      if (at >= size) return;  // incomplete: wait for the rest
      const std::uint8_t expected = index == 0 ? ';' : 'R';
      if (digits == 0 || bytes_[at] != expected) broken = true;
      complete = !broken && index == 1;
    }
    if (!complete) continue;
    // With "a" queued before ESC[3;4R arrives between "b" and "c", start is 2 and at is 7, leaving
    // "abc".
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(at + 1));
    answer_ = CellPosition{numbers[0], numbers[1]};
    report_outstanding_ = false;
    bytes_since_question_ = 0;
    return;
  }
}

}  // namespace tarvol::platform
