#pragma once
// CursorQuestion: how every terminal here learns where its cursor stands —
// the one rule, for the Linux terminal and the emulator on the page alike.
//
//   ESC [ 6 n              asked; the answer is ESC [ row ; column R
//
// The rule, in order:
// 1. every byte typed so far is taken in first, so that the answer is looked
//    for only among what arrives after the question: a key typed before it
//    that looks like an answer (Shift-F3 is ESC [ 1 ; 2 R on some
//    terminals) stays a key;
// 2. the question goes out, after what was drawn;
// 3. the answer is waited for, at most the timeout (300 ms unless told);
//    it is taken out of the input, and the bytes typed before it and after
//    it stay input, in the order they came. An answer later than that is
//    still taken out for TerminalInputQueue::kLateReportWindow;
// 4. no answer in time, or a terminal gone: no position. The console then
//    starts on the bottom row, column 1.
//
// What it takes of a terminal is a CursorQuestionLine; time comes from the
// InputClock, so that a test decides when the answer comes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/terminal/terminal_input_queue.h"

namespace tarvol::platform {

inline constexpr std::chrono::milliseconds kCursorReportTimeout{300};

// The line the question is asked on: how bytes come in and the question
// goes out.
class CursorQuestionLine {
 public:
  virtual ~CursorQuestionLine() = default;

  // Sends what the line holds buffered (what was drawn comes before the
  // question), then hands every byte typed so far and not yet taken to
  // `input`, without waiting. False when bytes wait that the line could not keep for the
  // keyboard and whoever reads after the program: the question is not asked
  // then, since its answer would come behind them.
  virtual bool TakeTyped(TerminalInputQueue& input) = 0;

  // Sends `question` at once. False once the terminal is gone.
  virtual bool Send(std::string_view question) = 0;

  // Waits at most `wait` for bytes to arrive and hands what came to
  // `input`. False once the terminal is gone.
  virtual bool TakeMore(TerminalInputQueue& input, std::chrono::milliseconds wait) = 0;
};

class CursorQuestion {
 public:
  // `line`, `input` and `clock` must outlive the question.
  CursorQuestion(CursorQuestionLine& line, TerminalInputQueue& input, const InputClock& clock,
                 std::chrono::milliseconds timeout = kCursorReportTimeout)
      : line_(line), input_(input), clock_(clock), timeout_(timeout) {}

  // Where the cursor stood when the console started: asked at the first
  // call, the same answer afterwards.
  std::optional<CellPosition> Start();

  // Asks where the cursor stands now.
  std::optional<CellPosition> Ask();

 private:
  CursorQuestionLine& line_;
  TerminalInputQueue& input_;
  const InputClock& clock_;
  std::chrono::milliseconds timeout_;
  bool start_asked_ = false;
  std::optional<CellPosition> start_;
};

}  // namespace tarvol::platform
