#include "tools/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "tools/ending_words.h"

namespace tarvol::tools {

namespace {

int TerminalColumns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string Duration(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

ProgressBar::ProgressBar(bool shown, std::string label, std::FILE* out)
    : shown_(shown), label_(std::move(label)), out_(out), start_(std::chrono::steady_clock::now()) {
  // A terminal that knows no control sequences is only overwritten, with
  // lines of one width.
  const char* term = std::getenv("TERM");
  dumb_ = term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
}

std::string ProgressBar::Line(const std::string& label, double fraction, double elapsed, int columns) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  // The time left, once there is enough behind to judge by.
  std::string left = " --:-- left";
  if (fraction >= 1.0) {
    left = " done in " + Duration(elapsed);
  } else if (fraction > 0.01 || elapsed > 2.0) {
    if (fraction > 0) left = " " + Duration(elapsed * (1 - fraction) / fraction) + " left";
  }
  // The time's part has one width, however the time reads, so that the
  // bar keeps its size from one draw to the next.
  constexpr std::size_t kTimeWidth = 16;  // " done in 99:59:59"
  if (left.size() < kTimeWidth) left.insert(0, kTimeWidth - left.size(), ' ');
  // The last column stays empty: some terminals wrap on it.
  const int room = columns - 1;
  const std::string text = label + " " + percent + left;
  const int bar_width = room - static_cast<int>(text.size()) - 3;
  if (bar_width < 5) return text.substr(0, static_cast<std::size_t>(std::max(room, 0)));
  const int filled = static_cast<int>(fraction * bar_width);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(static_cast<std::size_t>(bar_width), '.');
  return label + " [" + bar + "] " + percent + left;
}

void ProgressBar::Show(double fraction) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
  if (drawn_once_ && percent == percent_ && now - drawn_ < std::chrono::milliseconds(100)) return;
  percent_ = percent;
  drawn_ = now;
  drawn_once_ = true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string line = Line(label_, fraction, elapsed, TerminalColumns(out_));
  // An ending signal takes the bar off the line as End would: set before
  // the line is drawn, so that no drawn line is ever without it.
  width_ = std::max(width_, line.size());
  SetEndingWords(fileno(out_), dumb_ ? "\r" + std::string(width_, ' ') + "\r" : std::string("\r\x1b[K"));
  // Clear to the end of the line: a narrower terminal leaves nothing behind.
  std::fprintf(out_, dumb_ ? "\r%s" : "\r%s\x1b[K", line.c_str());
  width_ = line.size();
  std::fflush(out_);
}

void ProgressBar::End() {
  if (!shown_ || !drawn_once_) return;
  SetEndingWords(-1, {});
  if (dumb_) {
    std::fprintf(out_, "\r%*s\r", static_cast<int>(width_), "");
  } else {
    std::fputs("\r\x1b[K", out_);
  }
  std::fflush(out_);
}

}  // namespace tarvol::tools
