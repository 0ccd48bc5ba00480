// melodrift: the companion command of the tarvol players. It lists the tones
// a song number requests, renders them to a sound file, plays them on the
// audio device, and more, using the players' own engine.

#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/linux/version_text.h"
#include "tools/command_line.h"
#include "tools/play_command.h"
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
    "  render [--song N] (--seconds S | --tones K) [--voice V] [--volume DB] -o FILE\n"
    "      Render song N as the players sound it: S seconds of it, or its\n"
    "      first K tones played out, to FILE (16-bit, 48000 Hz, mono; WAV or\n"
    "      FLAC by the name's ending). A song that ends in a run-time error\n"
    "      ends the file there, and the command says so.\n"
    "  play [--song N] [--voice V] [--volume DB] [--device NAME]\n"
    "      Play song N on the audio device, as the players do, until Ctrl-C\n"
    "      or SIGTERM (or until the song ends in a run-time error).\n"
    "  devices\n"
    "      List the audio output devices that --device takes, one a line.\n"
    "\n"
    "  render and play take how the tones sound:\n"
    "  --voice ideal|pc   ideal: the band-limited square wave itself (the\n"
    "                     default); pc: as a small speaker in a PC case\n"
    "  --volume DB        the wave's level in decibels relative to full scale,\n"
    "                     -90 to -1.5 (default -6.02, as the players)\n"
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
    if (command == "play") {
      return tarvol::tools::RunPlayCommand(arguments.subspan(1), std::cerr, isatty(STDERR_FILENO) == 1);
    }
    if (command == "devices") return tarvol::tools::RunDevicesCommand(arguments.subspan(1), std::cout, std::cerr);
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
