// scripted_run: runs one program in the pseudo-terminal harness, as the
// end-to-end tests do, through a script of steps, and prints the screen it
// leaves as JSON. The browser edition's tests run the same script on the
// page and compare the two screens, so that the page is held to exactly what
// the Linux program shows.
//
//   scripted_run EDITION STEP...       EDITION: tarvol, tarvol2 or tarvol3
//     type:BYTES   types the bytes (CR for Enter)
//     text:TEXT    waits until a row holds TEXT
//     dots:N       waits until the rows made only of dots hold N dots
//     exit         waits until the program has ended
//     keys-to-exit presses a key until the program has ended (the end's
//                  pause throws away the keys that come while it settles)
//
// Prints {"rows": [row 1, ..., row 25], "exit": status or null}; exits 1
// when a wait ran out (the JSON then names the step in "timeout").

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"

namespace {

using tarvol::testing::AllDots;
using tarvol::testing::PtyTerminal;

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::size_t DotsShown(const PtyTerminal& t) {
  std::size_t dots = 0;
  for (int row = 1; row <= t.Rows(); ++row) {
    if (AllDots(t.Row(row))) dots += t.Row(row).size();
  }
  return dots;
}

bool RowHolds(const PtyTerminal& t, const std::string& text) {
  for (int row = 1; row <= t.Rows(); ++row) {
    if (t.Row(row).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string edition = argc >= 2 ? argv[1] : "";
  const std::string program = edition == "tarvol"    ? tarvol::testing::kTarvol
                              : edition == "tarvol2" ? tarvol::testing::kTarvol2
                              : edition == "tarvol3" ? tarvol::testing::kTarvol3
                                                     : "";
  if (program.empty()) {
    std::fprintf(stderr, "usage: scripted_run tarvol|tarvol2|tarvol3 STEP...\n");
    return 2;
  }
  // The tones at their real pace, so that keys come between them as a
  // person's do; SDL's disk driver stands in for the audio device.
  PtyTerminal terminal({program}, {.environment = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null"}});
  std::optional<int> status;
  std::string timeout;
  for (int i = 2; i < argc && timeout.empty(); ++i) {
    const std::string step = argv[i];
    bool held = true;
    if (step.starts_with("type:")) {
      terminal.Type(step.substr(5));
    } else if (step.starts_with("text:")) {
      const std::string text = step.substr(5);
      held = terminal.WaitFor([&](const PtyTerminal& t) { return RowHolds(t, text); }, tarvol::testing::kLongWait);
    } else if (step.starts_with("dots:")) {
      const std::size_t dots = std::stoul(step.substr(5));
      held = terminal.WaitFor([&](const PtyTerminal& t) { return DotsShown(t) >= dots; }, tarvol::testing::kLongWait);
    } else if (step == "exit") {
      status = terminal.WaitForExit(tarvol::testing::kLongWait);
      held = status.has_value();
    } else if (step == "keys-to-exit") {
      status = tarvol::testing::PressKeysUntilExit(terminal);
      held = status.has_value();
    } else {
      std::fprintf(stderr, "scripted_run: unknown step %s\n", step.c_str());
      return 2;
    }
    if (!held) timeout = step;
  }
  std::string out = "{\"rows\": [";
  for (int row = 1; row <= terminal.Rows(); ++row) out += (row > 1 ? ", " : "") + Json(terminal.Row(row));
  out += "], \"exit\": " + (status ? std::to_string(*status) : std::string("null"));
  if (!timeout.empty()) out += ", \"timeout\": " + Json(timeout);
  out += "}\n";
  std::fputs(out.c_str(), stdout);
  return timeout.empty() ? 0 : 1;
}
