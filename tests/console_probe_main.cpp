// console_probe: drives the console on the real terminal for the end-to-end
// tests. Each argument is one step:
//   dots:N       N dots, one PrintText each, as the walk prints them
//   text:T       PrintText of T
//   line:T       PrintLine of T
//   code:N       WriteChar of code N
//   show:insert  the line editor's cursor (show:overwrite likewise)
//   console:T    T through the system's console output, as a run-time
//                error's report writes it; each CR LF in it moves the
//                console's cursor as the report's line ends do
//   wait         waits for one key (or one byte of redirected input)
//   report:PATH  writes to PATH what ConsoleStart found and the bytes typed
//                so far, as "row R column C width W rows N scroll S output O
//                input I typed HEX..."
// Then the console restores the cursor and the terminal is given back.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/process/posix_streams.h"
#include "platform/linux/terminal/terminal_device.h"
#include "platform/linux/terminal/terminal_screen.h"
#include "services/console.h"
#include "services/program_end.h"

namespace {

using tarvol::Console;
using tarvol::ConsoleState;
using tarvol::platform::TerminalDevice;

void WaitForKey(TerminalDevice* device, const ConsoleState& state, tarvol::platform::StandardStreams& streams) {
  if (device == nullptr || state.InputRedirected) {
    streams.ReadByte();
    return;
  }
  while (device->Input().empty()) {
    if (!device->ReadInput(std::chrono::milliseconds(-1))) return;
  }
  device->Input().pop_front();
}

void Report(const std::string& path, const ConsoleState& start, TerminalDevice* device) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  std::fprintf(file, "row %d column %d width %d rows %d scroll %d output %d input %d typed", start.CursorRow,
               start.CursorColumn, start.LineWidth, start.ScreenRows, start.ScrollOnFirstOutput, start.OutputRedirected,
               start.InputRedirected);
  if (device != nullptr) {
    device->ReadInput(std::chrono::milliseconds(0));
    for (const std::uint8_t byte : device->Input()) std::fprintf(file, " %02x", byte);
  }
  std::fprintf(file, "\n");
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  auto device = tarvol::platform::OpenTerminalDevice();
  auto screen = tarvol::platform::MakeTerminalScreen(device.get());
  auto streams = tarvol::platform::MakePosixStreams();
  Console console(*screen, *streams, [] {});
  console.ConsoleStart();
  const ConsoleState start = console.State();
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string_view step = argv[i];
      const std::string_view value = step.substr(step.find(':') + 1);
      if (step.starts_with("dots:")) {
        for (int n = std::atoi(std::string(value).c_str()); n > 0; --n) console.PrintText(".");
      } else if (step.starts_with("text:")) {
        console.PrintText(value);
      } else if (step.starts_with("line:")) {
        console.PrintLine(value);
      } else if (step.starts_with("code:")) {
        console.WriteChar(static_cast<std::uint8_t>(std::atoi(std::string(value).c_str())));
        console.Flush();
      } else if (step == "show:insert" || step == "show:overwrite") {
        console.ShowCursor(step == "show:insert" ? tarvol::platform::CursorShape::kInsert
                                                 : tarvol::platform::CursorShape::kOverwrite);
        console.Flush();
      } else if (step.starts_with("console:")) {
        screen->WriteConsoleText(value);
        for (std::size_t at = value.find("\r\n"); at != std::string_view::npos; at = value.find("\r\n", at + 2)) {
          console.FollowReportLineEnd();
        }
        console.Flush();
      } else if (step == "wait") {
        console.Flush();
        WaitForKey(device.get(), start, *streams);
        console.HideCursor();
      } else if (step.starts_with("report:")) {
        Report(std::string(value), start, device.get());
      } else {
        std::fprintf(stderr, "console_probe: unknown step %s\n", argv[i]);
        return 2;
      }
    }
  } catch (const tarvol::ProgramEnd&) {
  }
  console.ConsoleRestore();
  device.reset();
  return 0;
}
