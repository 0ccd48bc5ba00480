/*
 * Runs ParseWholeNumber over a table of typed lines, checking which are accepted, with what value,
 * and which error a rejected line carries.
 */
#include "services/whole_number.h"

#include <gtest/gtest.h>

namespace tarvol {
namespace {

struct LineCase {
  const char* line;
  bool accepted;
  Whole value;  // when accepted
  int error;    // when rejected: 0, kOverflow or kTypeMismatch
};

// Halves round to even, so 3.5 gives 4 and 2.5 gives 2. Blanks inside a number are skipped: "1 2"
// is 12, and "7 E5" is 700000, which overflows. Error 0 marks a line rejected without a message,
// such as "1,2".
const LineCase kLines[] = {
    {"42", true, 42, 0},
    {"-32768", true, -32768, 0},
    {"+7", true, 7, 0},
    {"  7  ", true, 7, 0},
    {"1 2", true, 12, 0},
    {"12%", true, 12, 0},
    {"3.5", true, 4, 0},
    {"2.5", true, 2, 0},
    {"1E3", true, 1000, 0},
    {"&HFFFF", true, -1, 0},
    {"", true, 0, 0},
    {"   ", true, 0, 0},
    {"32767.5", false, 0, kOverflow},
    {"40000", false, 0, kOverflow},
    {"-32769", false, 0, kOverflow},
    {"1E10", false, 0, kOverflow},
    {"7 E5", false, 0, kOverflow},
    {"40000&", false, 0, kOverflow},
    {"40000%", false, 0, kTypeMismatch},
    {"1.5%", false, 0, kTypeMismatch},
    {"1,2", false, 0, 0},
    {"7 apples", false, 0, 0},
    {"seven", false, 0, 0},
    {"12-", false, 0, 0},
};

TEST(ParseWholeNumber, AcceptsExactlyOneWholeNumber) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(std::string("line \"") + c.line + "\"");
    const WholeNumberLine result = ParseWholeNumber(c.line);
    EXPECT_EQ(result.accepted, c.accepted);
    // The value is compared only for accepted lines and the error only for rejected ones.
    if (c.accepted) {
      EXPECT_EQ(result.value, c.value);
    } else {
      EXPECT_EQ(result.error, c.error);
    }
  }
}

}  // namespace
}  // namespace tarvol
