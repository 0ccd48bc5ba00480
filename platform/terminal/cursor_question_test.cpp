#include "platform/terminal/cursor_question.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tarvol::platform {
namespace {

using namespace std::chrono_literals;

class TestClock final : public InputClock {
 public:
  TimePoint Now() const override { return now; }
  TimePoint now{std::chrono::hours(1)};
};

// A terminal played by the test: bytes typed before the question, then what
// arrives at each wait after it (one chunk per wait; a wait with nothing
// left runs out its time).
class ScriptedLine final : public CursorQuestionLine {
 public:
  explicit ScriptedLine(TestClock& clock) : clock_(clock) {}

  bool TakeTyped(TerminalInputQueue& input) override {
    events.push_back("take typed");
    if (!keeps_typed && !typed.empty()) return false;
    Hand(input, typed);
    typed.clear();
    return true;
  }
  bool Send(std::string_view question) override {
    events.push_back("send " + std::string(question.substr(1)));
    return !gone;
  }
  bool TakeMore(TerminalInputQueue& input, std::chrono::milliseconds wait) override {
    waited += wait;
    if (arrivals.empty()) {
      clock_.now += wait;
      return !gone;
    }
    clock_.now += 1ms;
    Hand(input, arrivals.front());
    arrivals.pop_front();
    return true;
  }

  std::string typed;
  std::deque<std::string> arrivals;
  bool keeps_typed = true;
  bool gone = false;
  std::vector<std::string> events;
  std::chrono::milliseconds waited{0};

 private:
  static void Hand(TerminalInputQueue& input, const std::string& bytes) {
    input.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  TestClock& clock_;
};

std::string Bytes(const TerminalInputQueue& input) { return std::string(input.Bytes().begin(), input.Bytes().end()); }

TEST(CursorQuestion, TakesTheAnswerOutAndKeepsWhatWasTypedAroundIt) {
  struct Case {
    const char* name;
    std::string typed;                 // before the question
    std::deque<std::string> arrivals;  // after it
    std::optional<CellPosition> answer;
    std::string input;  // what stays input
  };
  const Case cases[] = {
      {"answer alone", "", {"\x1b[7;12R"}, CellPosition{7, 12}, ""},
      {"keys typed ahead stay before it", "ab\r", {"\x1b[7;12R"}, CellPosition{7, 12}, "ab\r"},
      {"a key like an answer typed ahead stays a key", "\x1b[1;2R", {"\x1b[3;4R"}, CellPosition{3, 4}, "\x1b[1;2R"},
      {"keys around the answer", "a", {"b\x1b[24;80Rc"}, CellPosition{24, 80}, "abc"},
      {"an answer split across reads", "", {"\x1b[1", "2;3Rk"}, CellPosition{12, 3}, "k"},
      {"a broken answer is input", "", {"\x1b[5xR", "\x1b[5;6R"}, CellPosition{5, 6}, "\x1b[5xR"},
      {"no answer", "ab", {"c"}, std::nullopt, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClock clock;
    TerminalInputQueue input(clock);
    ScriptedLine line(clock);
    line.typed = c.typed;
    line.arrivals = c.arrivals;
    CursorQuestion question(line, input, clock);
    EXPECT_EQ(question.Ask(), c.answer);
    EXPECT_EQ(Bytes(input), c.input);
    EXPECT_EQ(line.events, (std::vector<std::string>{"take typed", "send [6n"})) << "typed bytes are in first";
  }
}

// The wait is bounded by the timeout whatever trickles in, and a late answer
// is still taken out of the input afterwards.
TEST(CursorQuestion, WaitsAtMostTheTimeout) {
  TestClock clock;
  TerminalInputQueue input(clock);
  ScriptedLine line(clock);
  CursorQuestion question(line, input, clock);
  const auto asked = clock.now;
  EXPECT_EQ(question.Ask(), std::nullopt);
  EXPECT_GE(clock.now - asked, kCursorReportTimeout);
  EXPECT_LE(line.waited, kCursorReportTimeout + 1ms);

  const std::string late = "x\x1b[9;9Ry";
  input.Append(reinterpret_cast<const std::uint8_t*>(late.data()), late.size());
  EXPECT_EQ(Bytes(input), "xy") << "a late answer never reaches the keys";
}

// No question where the line could not keep the keys waiting ahead of the
// answer, nor on a terminal that is gone.
TEST(CursorQuestion, GoesWithoutAnAnswerWhereItCannotAsk) {
  {
    TestClock clock;
    TerminalInputQueue input(clock);
    ScriptedLine line(clock);
    line.typed = "ab";
    line.keeps_typed = false;
    line.arrivals = {"\x1b[2;2R"};
    EXPECT_EQ(CursorQuestion(line, input, clock).Ask(), std::nullopt);
    EXPECT_EQ(line.events, std::vector<std::string>{"take typed"}) << "not asked";
  }
  {
    TestClock clock;
    TerminalInputQueue input(clock);
    ScriptedLine line(clock);
    line.gone = true;
    const auto asked = clock.now;
    EXPECT_EQ(CursorQuestion(line, input, clock).Ask(), std::nullopt);
    EXPECT_EQ(clock.now, asked) << "no wait on a terminal that is gone";
  }
}

// The start's position is asked once; a later question asks again and does
// not return an earlier answer.
TEST(CursorQuestion, TheStartIsAskedOnceALaterQuestionAnew) {
  TestClock clock;
  TerminalInputQueue input(clock);
  ScriptedLine line(clock);
  line.arrivals = {"\x1b[4;5R"};
  CursorQuestion question(line, input, clock);
  EXPECT_EQ(question.Start(), (CellPosition{4, 5}));
  EXPECT_EQ(question.Start(), (CellPosition{4, 5}));
  EXPECT_EQ(line.events.size(), 2u) << "asked once";
  EXPECT_EQ(question.Ask(), std::nullopt) << "no answer this time";
  line.arrivals = {"\x1b[6;1R"};
  EXPECT_EQ(question.Ask(), (CellPosition{6, 1}));
  EXPECT_EQ(question.Start(), (CellPosition{4, 5}));
}

}  // namespace
}  // namespace tarvol::platform
