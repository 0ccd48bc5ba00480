#pragma once
// What the end-to-end tests of the three programs share: where the programs
// are, how fast their tones come, the texts they show, and how to read what
// they left behind.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programs/editions.h"
#include "runtime/error_report.h"
#include "testing/pty_terminal.h"
#include "tests/test_files.h"

namespace tarvol::testing {

inline const std::string kTarvol = TARVOL_PROGRAM;
inline const std::string kTarvol2 = TARVOL2_PROGRAM;
inline const std::string kTarvol3 = TARVOL3_PROGRAM;
inline const std::string kMelodrift = MELODRIFT_PROGRAM;

// Long enough for a loaded two-core machine; every wait returns as soon as
// its condition holds.
inline constexpr std::chrono::milliseconds kLongWait{30'000};

// SDL's disk driver writing to nowhere: as fast as it can (`delay` 0), the
// tones, and so the dots, some hundred times faster than real time; with the
// delay of a real device (10 ms), at about their real pace.
inline std::vector<std::string> DiskDriverTones(int delay) {
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null", "SDL_DISKAUDIODELAY=" + std::to_string(delay)};
}
inline std::vector<std::string> FastTones() { return DiskDriverTones(0); }
inline std::vector<std::string> RealPaceTones() { return DiskDriverTones(10); }

// No audio device to be had: the program plays on the silent clock at the
// real pace, about 0.28 s a tone, and says so once on standard error.
inline std::vector<std::string> RealTimeTones() { return {"SDL_AUDIODRIVER=tarvol-test-no-such-driver"}; }

inline const std::string kQuestion = "Random-number seed (-32768 to 32767)? ";

// The banner, the farewell (programs/editions.h) and the pause after a
// run-time error (runtime/error_report.h): the texts as the programs hold them.
inline const std::string kPause(kPauseText);

inline std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

inline bool AllDots(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

// The first row, from the top, that begins with `prefix`; 0 when none does.
inline int FindRow(const PtyTerminal& terminal, const std::string& prefix) {
  for (int row = 1; row <= terminal.Rows(); ++row) {
    if (terminal.Row(row).starts_with(prefix)) return row;
  }
  return 0;
}

// How many dots the walk has written to the terminal so far: those after the
// question, where there is one (the banner has dots of its own).
inline std::size_t DotsWritten(const PtyTerminal& terminal) {
  const std::string output = terminal.Output();
  const std::size_t question = output.find(kQuestion);
  const auto from = output.begin() + static_cast<std::ptrdiff_t>(question == std::string::npos ? 0 : question);
  return static_cast<std::size_t>(std::count(from, output.end(), '.'));
}

// The end's pause throws away keys that come while it settles: keeps
// pressing a key until the program has ended, at most `limit`. Returns the
// exit status, or nothing when it still runs.
inline std::optional<int> PressKeysUntilExit(PtyTerminal& terminal, std::chrono::milliseconds limit = kLongWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    terminal.Type("k");
    if (auto status = terminal.WaitForExit(std::chrono::milliseconds(500))) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

}  // namespace tarvol::testing
