/*
 * Runs the seed prompt on a simulated machine and checks the number, the generator state, the
 * screen and the redirected streams. Each test prepares its input first, then calls Prompt, which
 * starts the machine, sets a known generator state and turns a ProgramEnd into a return value.
 * That known state shows afterwards whether the generator was seeded or left alone.
 */
#include "services/seed_prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/program_end.h"
#include "testing/test_machine.h"

namespace tarvol {
namespace {

using testing::TestMachine;

const std::string kQuestion = "Random-number seed (-32768 to 32767)";
constexpr std::uint32_t kEarlierState = 0x1234AB;  // SeedGenerator keeps the low 8 bits

// The step through 16 bits stops sign extension: -1 becomes 0xFFFF and gives 0xFFFFAB, where a
// direct widening would give 0xFFFFFFAB. 42 gives 0x2AAB.
std::uint32_t SeededState(Whole n) { return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(n)) << 8) | 0xAB; }

// How the prompt ended: ProgramEnd's code, or nothing when it returned
// (then `accepted` holds the number it returned).
std::optional<ErrorCode> Prompt(TestMachine& machine, Whole* accepted = nullptr) {
  machine.Start();
  machine.generator.SetRandomState(kEarlierState);
  try {
    const Whole number = machine.prompt.PromptSeed();
    if (accepted) *accepted = number;
  } catch (const ProgramEnd& end) {
    return end.error_code;
  }
  return std::nullopt;
}

struct AcceptedCase {
  std::string line;
  Whole value;
};

// The table covers blanks dropped inside a number ("1 2" is 12), an empty line read as 0, ties
// going to even (3.5 to 4, 2.5 to 2) and hexadecimal wrapping to a negative value.
TEST(PromptSeed, AcceptedLineSeedsTheGenerator) {
  const AcceptedCase cases[] = {
      {"42", 42},  {"-32768", -32768}, {"+7", 7},  {"1E3", 1000}, {"", 0},        {"  7  ", 7},
      {"1 2", 12}, {"12%", 12},        {"3.5", 4}, {"2.5", 2},    {"&HFFFF", -1}, {"   ", 0},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    TestMachine machine;
    machine.TypeAhead(c.line + "\r");
    // No case expects 12345, so a result that was never stored fails the check.
    Whole accepted = 12345;
    ASSERT_EQ(Prompt(machine, &accepted), std::nullopt);
    EXPECT_EQ(accepted, c.value);
    EXPECT_EQ(machine.generator.RandomState(), SeededState(c.value));
    EXPECT_EQ(machine.Text(1), kQuestion + "? " + c.line);
    EXPECT_EQ(machine.Text(2), "");
    EXPECT_EQ(machine.console().State().CursorRow, 2);
    EXPECT_EQ(machine.console().State().CursorColumn, 1);
  }
}

struct RejectedCase {
  std::string line;
  std::string message;  // empty: "Redo from start" alone
};

// "32767.5" overflows because it rounds to 32768, and "7 E5" because it reads as 700000. The
// suffix matters too: "40000&" overflows, while "40000%" is a type mismatch.
TEST(PromptSeed, RejectedLineAsksAgainBelowTheMessages) {
  const RejectedCase cases[] = {
      {"seven", ""},
      {"1,2", ""},
      {"7 apples", ""},
      {"12-", ""},
      {"32767.5", "Overflow"},
      {"40000", "Overflow"},
      {"-32769", "Overflow"},
      {"1E10", "Overflow"},
      {"7 E5", "Overflow"},
      {"40000&", "Overflow"},
      {"40000%", "Type mismatch"},
      {"1.5%", "Type mismatch"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    TestMachine machine;
    // The second line is acceptable and so ends the loop.
    machine.TypeAhead(c.line + "\r42\r");
    ASSERT_EQ(Prompt(machine), std::nullopt);
    EXPECT_EQ(machine.generator.RandomState(), SeededState(42));
    int row = 1;
    EXPECT_EQ(machine.Text(row++), kQuestion + "? " + c.line);
    EXPECT_EQ(machine.Text(row++), "");
    // A message pushes the rest down one row: "Redo from start" stands on row 4 with it, on row 3
    // without.
    if (!c.message.empty()) {
      EXPECT_EQ(machine.Text(row++), c.message);
    }
    EXPECT_EQ(machine.Text(row++), "Redo from start");
    EXPECT_EQ(machine.Text(row++), "? 42");
    EXPECT_EQ(machine.Text(row), "");
  }
}

// The prompt must take nothing beyond the carriage return, so the x is still there for PollKey.
TEST(PromptSeed, KeysAfterTheAcceptedLineStayWaiting) {
  TestMachine machine;
  machine.TypeAhead("42\rx");
  ASSERT_EQ(Prompt(machine), std::nullopt);
  EXPECT_EQ(machine.keyboard.KeysLeft(), 1u);
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character('x'));
}

TEST(PromptSeed, BreakLeavesTheGeneratorAlone) {
  TestMachine machine;
  machine.Press("12");
  machine.Press(platform::PcKey{3, 0x2E});
  EXPECT_EQ(Prompt(machine), kBreak);
  EXPECT_EQ(machine.generator.RandomState(), kEarlierState);
  EXPECT_EQ(machine.Text(1), kQuestion + "? 12");
}

// A carriage return and line feed must count as one line end. Were the line feed a second one, the
// empty line after "seven" would be accepted as 0 and the seed would not be 42.
TEST(PromptSeed, ReadsRedirectedLinesEndedEitherWay) {
  for (const std::string input : {"seven\r\n42\r\n", "seven\n42\n"}) {
    TestMachine machine;
    machine.streams.input_is_console = false;
    machine.streams.input = input;
    ASSERT_EQ(Prompt(machine), std::nullopt);
    EXPECT_EQ(machine.generator.RandomState(), SeededState(42));
    EXPECT_EQ(machine.Text(1), kQuestion + "? seven");
    EXPECT_EQ(machine.Text(2), "");
    EXPECT_EQ(machine.Text(3), "Redo from start");
    EXPECT_EQ(machine.Text(4), "? 42");
  }
}

// The unfinished "4" is not accepted as a number: the prompt ends with error 62 before any
// seeding.
TEST(PromptSeed, RedirectedInputEndingMidLineIsInputPastEndOfFile) {
  TestMachine machine;
  machine.streams.input_is_console = false;
  machine.streams.input = "4";
  EXPECT_EQ(Prompt(machine), 62);
  EXPECT_EQ(machine.generator.RandomState(), kEarlierState);
}

TEST(PromptSeed, RedirectedOutputGetsTheWholeExchange) {
  TestMachine both;
  both.streams.input_is_console = false;
  both.streams.output_is_console = false;
  both.streams.input = "seven\n42\n";
  ASSERT_EQ(Prompt(both), std::nullopt);
  EXPECT_EQ(both.streams.output, kQuestion + "? seven\r\n\r\nRedo from start\r\n? 42\r\n");
  EXPECT_FALSE(both.screen.TakenOver());

  // The cursor starts at row 3, column 1. Only the output is redirected here, so typed keys are
  // echoed to the screen as well as the stream, while the question goes to the stream alone.
  TestMachine typed(80, 25, 3, 1);
  typed.streams.output_is_console = false;
  typed.TypeAhead("42\r");
  ASSERT_EQ(Prompt(typed), std::nullopt);
  EXPECT_EQ(typed.streams.output, kQuestion + "? 42\r\n");
  EXPECT_EQ(typed.Text(3), "42");  // the echo, where the screen's cursor stood
  EXPECT_EQ(typed.console().State().CursorRow, 4);
}

}  // namespace
}  // namespace tarvol
