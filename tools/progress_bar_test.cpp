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
      {0.0, 0.0, 50, "rendering [................]   0%      --:-- left"},
      {0.5, 10.0, 50, "rendering [########........]  50%       0:10 left"},
      {0.25, 1200.0, 50, "rendering [####............]  25%    1:00:00 left"},
      {1.0, 65.0, 50, "rendering [################] 100%    done in 1:05"},
      {0.5, 10.0, 20, "rendering  50%     "},  // no room for a bar: the text, cut
  };
  for (const auto& c : cases) {
    const std::string line = ProgressBar::Line("rendering", c.fraction, c.elapsed, c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_LT(static_cast<int>(line.size()), c.columns);
  }
}

TEST(ProgressBar, KeepsOneWidthHoweverTheTimeReads) {
  // From the first draw to "done", through times of every length: a line
  // that changed width would leave a remnant, or jump, on a terminal.
  for (const int columns : {50, 80, 200}) {
    const std::size_t width = ProgressBar::Line("scanning", 0, 0, columns).size();
    for (const auto& [fraction, elapsed] : {std::pair{0.001, 0.1},
                                            {0.02, 1.0},
                                            {0.5, 30.0},
                                            {0.1, 400.0},
                                            {0.01, 3000.0},
                                            {0.001, 4000.0},
                                            {1.0, 9.0},
                                            {1.0, 36000.0}}) {
      EXPECT_EQ(ProgressBar::Line("scanning", fraction, elapsed, columns).size(), width)
          << columns << " columns, " << fraction << " done after " << elapsed << " s";
    }
  }
}

}  // namespace
}  // namespace tarvol::tools
