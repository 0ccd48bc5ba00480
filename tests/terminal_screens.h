#pragma once
// What the end-to-end tests of the screen share: a screen found with labelled
// rows, the terminal sizes they run at, and the text an output shows.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvol::testing {

// "row 1", ... "row N-1" and "BOTTOM ROW" on the last row.
inline std::vector<std::string> LabelledScreen(int rows) {
  std::vector<std::string> screen;
  for (int row = 1; row < rows; ++row) screen.push_back("row " + std::to_string(row));
  screen.push_back("BOTTOM ROW");
  return screen;
}

// A terminal size, named "80x25" in the tests' names.
struct Size {
  int columns, rows;
};
inline void PrintTo(const Size& size, std::ostream* out) { *out << size.columns << "x" << size.rows; }

// The output with every control sequence taken out: what shows as text.
inline std::string VisibleText(std::string_view output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
    } else {
      text += output[i];
    }
  }
  return text;
}

}  // namespace tarvol::testing
