#pragma once
// A one-line progress bar on standard error, for a terminal: what is being
// done, a bar as wide as the terminal leaves room for, the share done and
// the time left. Shown only when asked to (the caller knows whether
// standard error is a terminal); redrawn at most ten times a second, and
// whenever the share's whole percent changes. The line keeps one width
// while it runs; under TERM=dumb it is drawn without control sequences.

#include <chrono>
#include <cstdio>
#include <string>

namespace tarvol::tools {

class ProgressBar {
 public:
  ProgressBar(bool shown, std::string label, std::FILE* out = stderr);
  // `fraction` from 0 to 1. Thread-compatible: one thread at a time.
  void Show(double fraction);
  // Clears the line: the bar leaves nothing behind.
  void End();

  // The line for `fraction` done after `elapsed` seconds, at most `columns`
  // characters wide (without the carriage return).
  static std::string Line(const std::string& label, double fraction, double elapsed, int columns);

 private:
  bool shown_;
  std::string label_;
  std::FILE* out_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_{};
  int percent_ = -1;
  bool drawn_once_ = false;
  bool dumb_ = false;      // TERM is dumb or unset: no control sequences
  std::size_t width_ = 0;  // of the line last drawn
};

}  // namespace tarvol::tools
