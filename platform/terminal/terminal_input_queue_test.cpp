#include "platform/terminal/terminal_input_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvol::platform {
namespace {

using std::chrono::milliseconds;

// Time moves only when the test says so.
class FakeClock final : public InputClock {
 public:
  TimePoint Now() const override { return now_; }
  void Advance(milliseconds by) { now_ += by; }

 private:
  TimePoint now_{};
};

struct Queue {
  FakeClock clock;
  TerminalInputQueue queue{clock};
  void Arrive(std::string_view bytes) {
    queue.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::string Bytes() const { return std::string(queue.Bytes().begin(), queue.Bytes().end()); }
};

// The answer is taken out wherever it falls among the keys, also split over
// arrivals; what looks like an answer before the question (Shift-F3 on some
// terminals) stays a key; a second answer stays too.
TEST(TerminalInputQueue, TakesOutTheFirstAnswerAfterTheQuestionOnly) {
  struct Case {
    const char* name;
    const char* before;              // arrived before the question
    std::vector<std::string> after;  // the arrivals after it
    std::string bytes;               // what stays
    std::optional<CellPosition> answer;
  };
  const Case cases[] = {
      {"alone", "", {"\x1b[7;12R"}, "", CellPosition{7, 12}},
      {"among keys", "a", {"b\x1b[3;4Rc"}, "abc", CellPosition{3, 4}},
      {"split", "", {"\x1b[", "12;", "80", "R", "k"}, "k", CellPosition{12, 80}},
      {"a report-like key before the question stays", "\x1b[1;2R", {"x\x1b[5;6R"}, "\x1b[1;2Rx", CellPosition{5, 6}},
      {"only the first answer", "", {"\x1b[5;6R\x1b[7;8R"}, "\x1b[7;8R", CellPosition{5, 6}},
      {"not an answer", "", {"\x1b[5;R\x1b[A"}, "\x1b[5;R\x1b[A", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue q;
    q.Arrive(c.before);
    q.queue.CursorAsked();
    for (const std::string& arrival : c.after) q.Arrive(arrival);
    EXPECT_EQ(q.Bytes(), c.bytes);
    EXPECT_EQ(q.queue.ReportAnswer(), c.answer);
    EXPECT_EQ(q.queue.ReportOutstanding(), !c.answer.has_value());
  }
}

// An answer later than the window after the question is a key like any other;
// within it, it is still taken out.
TEST(TerminalInputQueue, ALateAnswerIsTakenOutOnlyWithinTheWindow) {
  for (const auto& [wait, taken] : {std::pair{milliseconds(2999), true}, std::pair{milliseconds(3001), false}}) {
    Queue q;
    q.queue.CursorAsked();
    q.clock.Advance(wait);
    q.Arrive("\x1b[2;3R");
    EXPECT_EQ(q.Bytes().empty(), taken) << wait.count();
  }
}

// Every arrival notes its time on the clock; Clear forgets the bytes, not
// the question.
TEST(TerminalInputQueue, NotesArrivalTimesAndClears) {
  Queue q;
  q.clock.Advance(milliseconds(40));
  q.Arrive("\x1b");
  EXPECT_EQ(q.queue.LastArrival().time_since_epoch(), milliseconds(40));
  q.clock.Advance(milliseconds(5));
  q.Arrive("");
  EXPECT_EQ(q.queue.LastArrival().time_since_epoch(), milliseconds(40)) << "nothing arrived";
  q.queue.CursorAsked();
  q.Arrive("zz");
  q.queue.Clear();
  EXPECT_EQ(q.Bytes(), "");
  q.Arrive("\x1b[9;9R");
  EXPECT_EQ(q.queue.ReportAnswer(), (CellPosition{9, 9}));
}

}  // namespace
}  // namespace tarvol::platform
