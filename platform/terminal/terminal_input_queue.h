#pragma once
// TerminalInputQueue: the bytes the terminal sent, in arrival order, with
// the answer to the cursor question taken out of them. Pure: the terminal's
// reads hand their bytes in, time comes from a clock port, so that tests
// decide when each byte arrives and when a wait has run out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tarvol::platform {

struct CellPosition {
  int row = 0;
  int column = 0;
  friend bool operator==(const CellPosition&, const CellPosition&) = default;
};

// Where the terminal code takes the time from. Abstract so that tests own time.
class InputClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~InputClock() = default;
  virtual TimePoint Now() const = 0;
};

// The system's monotonic clock.
const InputClock& SteadyInputClock();

class TerminalInputQueue {
 public:
  // A cursor report that comes later than the program waited for it is still
  // taken out of the input for this long after the question, so that it
  // never reaches the keys.
  static constexpr std::chrono::seconds kLateReportWindow{3};

  explicit TerminalInputQueue(const InputClock& clock) : clock_(clock) {}

  // Bytes typed and not yet taken, oldest first. Cursor reports that were
  // asked for never appear here.
  std::deque<std::uint8_t>& Bytes() { return bytes_; }
  const std::deque<std::uint8_t>& Bytes() const { return bytes_; }
  // When the newest byte arrived.
  InputClock::TimePoint LastArrival() const { return last_arrival_; }

  // Bytes that arrived now.
  void Append(const std::uint8_t* bytes, std::size_t size);

  // The cursor question was just sent: the first answer ESC [ row ; column R
  // among the bytes that arrive from now on, within kLateReportWindow, is
  // taken out. Bytes before it and after it stay.
  void CursorAsked();
  // Whether the question still waits for its answer (and the window is open).
  bool ReportOutstanding();
  // The answer, once it came.
  std::optional<CellPosition> ReportAnswer() const { return answer_; }

  // Throws away every byte; a question outstanding looks at new bytes only.
  void Clear();

 private:
  void TakeCursorReport();

  const InputClock& clock_;
  std::deque<std::uint8_t> bytes_;
  InputClock::TimePoint last_arrival_{};
  bool report_outstanding_ = false;
  std::size_t bytes_since_question_ = 0;  // at the back of bytes_
  InputClock::TimePoint report_deadline_{};
  std::optional<CellPosition> answer_;
};

}  // namespace tarvol::platform
