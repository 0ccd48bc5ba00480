#include "tools/progress_bar.h"

#include <gtest/gtest.h>

namespace tarvol::tools {
namespace {

TEST(ProgressBar, FitsTheTerminalAndTellsTheTimeLeft) {
  const struct {
    double fraction, elapsed;
    int columns;
    const char* line;
  } cases[] = {
      {0.0, 0.0, 40, "rendering [...........]   0% --:-- left"},
      {0.5, 10.0, 40, "rendering [######......]  50% 0:10 left"},
      {0.25, 1200.0, 50, "rendering [####...............]  25% 1:00:00 left"},
      {1.0, 65.0, 40, "rendering [#########] 100% done in 1:05"},
      {0.5, 10.0, 20, "rendering  50% 0:10"},  // no room for a bar: the text, cut
  };
  for (const auto& c : cases) {
    const std::string line = ProgressBar::Line("rendering", c.fraction, c.elapsed, c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_LT(static_cast<int>(line.size()), c.columns);
  }
}

}  // namespace
}  // namespace tarvol::tools
