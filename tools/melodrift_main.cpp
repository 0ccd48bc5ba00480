// melodrift: the companion command of the tarvol players. It lists the tones
// a song number requests, renders them to a sound file, and more, using the
// players' own engine.

#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/linux/version_text.h"
#include "tools/command_line.h"
#include "tools/render_command.h"
#include "tools/tones_command.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: melodrift COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  tones [--song N] [--count K] [--format text|csv|json]\n"
    "      List the first K tones (default 64) that song N requests: index,\n"
    "      frequency in whole Hz, speaker divisor, duration in clock ticks and\n"
    "      the pitch's binary32 bits. Without --song, the first edition's\n"
    "      melody (song 1280). N is -32768..32767.\n"
    "  render [--song N] (--seconds S | --tones K) -o FILE\n"
    "      Render song N as the players sound it: S seconds of it, or its\n"
    "      first K tones played out, to FILE (16-bit, 48000 Hz, mono; WAV or\n"
    "      FLAC by the name's ending). A song that ends in a run-time error\n"
    "      ends the file there, and the command says so.\n"
    "\n"
    "Options:\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char** argv) {
  const std::span<char* const> arguments(argv + 1, argc > 0 ? argc - 1 : 0);
  try {
    if (arguments.empty()) throw tarvol::tools::UsageError("a command is needed (try 'melodrift --help')");
    const std::string_view command = arguments.front();
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    if (command == "--version") {
      return tarvol::platform::WriteInformation("melodrift", tarvol::platform::VersionText("melodrift")) ? 0 : 1;
    }
    // "melodrift tones --help" and the like: the one usage text.
    for (std::string_view argument : arguments.subspan(1)) {
      if (argument == "--help" || argument == "-h") {
        std::cout << kUsage;
        return 0;
      }
    }
    if (command == "tones") return tarvol::tools::RunTonesCommand(arguments.subspan(1), std::cout);
    if (command == "render") {
      return tarvol::tools::RunRenderCommand(arguments.subspan(1), std::cerr, isatty(STDERR_FILENO) == 1);
    }
    throw tarvol::tools::UsageError("unknown command '" + std::string(command) +
                                    "' (try 'melodrift --help')");
  } catch (const tarvol::tools::UsageError& error) {
    std::cerr << "melodrift: " << error.what() << '\n';
    return 2;
  }
}
