// melodrift: the companion command of the tarvol players. It lists the tones
// a song number requests, renders them to a sound file, plays them on the
// audio device, scans the songs and draws them, using the players' own
// engine.

#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/process/version_text.h"
#include "tools/command_line.h"
#include "tools/descriptor_output.h"
#include "tools/play_command.h"
#include "tools/plot_command.h"
#include "tools/render_command.h"
#include "tools/scan_command.h"
#include "tools/tones_command.h"

namespace {

// Whether standard output is the terminal that standard error is.
bool SameTerminal() {
  // Both start zeroed, and they are read only after both fstat calls have succeeded.
  struct stat output {
  }, messages{};
  // st_rdev is the number of the device itself, so two descriptors opened separately on one
  // terminal still compare equal. The isatty test comes first because only a terminal's number is
  // of interest here. Any failed call gives false, and main then lets scan show its bar if
  // standard error is a terminal; that second condition is tested there, not here.
  return isatty(STDOUT_FILENO) == 1 && fstat(STDOUT_FILENO, &output) == 0 && fstat(STDERR_FILENO, &messages) == 0 &&
         output.st_rdev == messages.st_rdev;
}

// One text for every form of help, joined from adjacent literals at compile time. The ranges and
// defaults in it are plain words tied to no constant, so a change to an option's default or limits
// has to be repeated here by hand. The default volume is 20 * log10(0.5) = -6.0206 dB.
constexpr std::string_view kUsage =
    "Usage: melodrift COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  tones [--song N] [--count K] [--format text|csv|json|jsonl]\n"
    "      List the first K tones (default 64) that song N requests: index,\n"
    "      frequency in whole Hz, speaker divisor, duration in clock ticks and\n"
    "      the pitch's binary32 bits; then the run-time error that ends the\n"
    "      song, if it ends within them. Without --song, the first edition's\n"
    "      melody (song 1280). N is -32768..32767. json is one document,\n"
    "      jsonl one object a line; every csv row has the header's columns,\n"
    "      the error in a row of kind \"error\".\n"
    "  render [--song N] (--seconds S | --tones K) -o FILE [--type NAME]\n"
    "         [--rate 44100|48000|96000] [--voice V] [--volume DB]\n"
    "      Render song N as the players sound it: S seconds of it, or its\n"
    "      first K tones played out, 16-bit mono at the rate (default 48000).\n"
    "      The kind of file comes from its name (.wav .flac .ogg .opus .mp3\n"
    "      .rf64) or from --type (wav, rf64, flac, ogg, opus, mp3); a WAV file\n"
    "      above 4 GiB is written as RF64; opus takes 48000 Hz only, mp3 44100\n"
    "      or 48000. FILE is written under a temporary name and replaces FILE\n"
    "      only once complete, its permissions, ACL and attributes kept: an\n"
    "      interrupted or failed render leaves FILE as it was. A file with\n"
    "      other hard links, a loop of links and a terminal are refused.\n"
    "      -o - streams FLAC to standard output, or wav,\n"
    "      ogg or opus by --type:  melodrift render -o - --type wav ... | aplay\n"
    "      (so does /dev/stdout, a FIFO or a device; rf64 and mp3 need a file).\n"
    "      A song that ends in a run-time error ends the sound there, and the\n"
    "      command says so.\n"
    "      FILE.mid (or --type midi) holds the notes instead, for a music\n"
    "      program: a Standard MIDI File, one note a tone at its key, bent to\n"
    "      its exact pitch, at its exact time.\n"
    "  play [--song N] [--voice V] [--volume DB] [--device NAME]\n"
    "      Play song N on the audio device, as the players do, until Ctrl-C\n"
    "      or SIGTERM (or until the song ends in a run-time error). With no\n"
    "      audio device at all, one line says so and the status is 1.\n"
    "  devices\n"
    "      List the audio output devices that --device takes, one a line.\n"
    "  scan [--from A] [--to B] [--tones N] [--format text|csv|jsonl] [--jobs J]\n"
    "      One row per song from A to B (default all, -32768..32767): the tones\n"
    "      it plays within N (default 20000), the lowest and highest frequency\n"
    "      it requests, and the run-time error that ends it (number, message,\n"
    "      tone) or none. Runs on J threads (default: every core).\n"
    "  plot [--song N] [--tones K] -o FILE [--type png|svg]\n"
    "      Draw the first K tones (default 256) of song N as a piano roll, PNG\n"
    "      or SVG by the name's ending or --type (-o - is PNG unless svg):\n"
    "      time across, pitch up, the run-time error that ends the song marked\n"
    "      where its sound ends.\n"
    "\n"
    "  render and play take how the tones sound:\n"
    "  --voice ideal|pc   ideal: the band-limited square wave itself (the\n"
    "                     default); pc: as a small speaker in a PC case\n"
    "  --volume DB        the wave's level in decibels relative to full scale,\n"
    "                     -90 to -3 (default -6.0206, half of full scale,\n"
    "                     as the players)\n"
    "\n"
    "Options:\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "  Each option is given at most once.\n"
    "\n"
    "A progress bar is shown on standard error when it is a terminal (for\n"
    "scan, when the rows go elsewhere). Ctrl-C ends tones and scan on a whole row.\n"
    "\n"
    "Exit status:\n"
    "  0  done; also when the song itself ends in its run-time error, which is\n"
    "     part of what the command reports\n"
    "  1  the output could not be written, or the sound not played (the\n"
    "     reason is on standard error, one line)\n"
    "  2  a bad command line\n"
    "  An ending signal (Ctrl-C, SIGTERM, SIGHUP, or any other whose default\n"
    "  ends a process) ends render and plot as killed by it, the target file\n"
    "  untouched and no temporary file left.\n";

}  // namespace

// Picks the command by its first argument and hands it the rest, returning the command's own
// result as the exit status. Help and version requests are answered before any command runs, and
// every UsageError, thrown here or by a command, ends in the one handler at the bottom.
int main(int argc, char** argv) {
  // The program's name is left out. An argc of 0 gives an empty span instead of a length of -1
  // turned into a huge unsigned one.
  const std::span<char* const> arguments(argv + 1, argc > 0 ? argc - 1 : 0);
  try {
    // Thrown inside the try so that it takes the same way out as any other bad command line: one
    // line on standard error and status 2. It must precede front(), which needs a non-empty span.
    if (arguments.empty()) throw tarvol::tools::UsageError("a command is needed (try 'melodrift --help')");
    const std::string_view command = arguments.front();
    if (command == "--help" || command == "-h" || command == "help") {
      // Asking for help is a success, so the status is 0 unless the text could not be written.
      return tarvol::platform::WriteInformation("melodrift", kUsage) ? 0 : 1;
    }
    if (command == "--version") {
      return tarvol::platform::WriteInformation("melodrift", tarvol::platform::VersionText("melodrift")) ? 0 : 1;
    }
    // "melodrift tones --help" and the like: the one usage text.
    // Every other option takes a value: "-o --help" names a file.
    const auto options = arguments.subspan(1);
    // This runs before the command's name is checked, so an unknown command followed by --help
    // also prints the usage text. Arguments are only skipped over here, not validated; the command
    // reads them again from the start.
    for (std::size_t i = 0; i < options.size(); ++i) {
      const std::string_view argument = options[i];
      if (argument == "--help" || argument == "-h") {
        return tarvol::platform::WriteInformation("melodrift", kUsage) ? 0 : 1;
      }
      // Steps over the value of an option. In "-o --help" the value is skipped and no help is
      // shown; in "--song=5 --help" the value is inside the argument, so --help is looked at next
      // and found. A bare "-" is a value, as in "-o -", and takes nothing after it.
      if (argument.starts_with('-') && argument != "-" && argument.find('=') == std::string_view::npos) ++i;
    }
    // Asked once, for the commands that can draw a progress bar on standard error.
    const bool terminal_messages = isatty(STDERR_FILENO) == 1;
    const auto rest = arguments.subspan(1);
    // These two write rows to standard output, so they share the buffer that keeps rows whole.
    if (command == "tones" || command == "scan") {
      // Lives until the command has returned: the return expressions below are evaluated first,
      // then the destructor writes what is still held and gives the ending signals their default
      // action back.
      tarvol::tools::DescriptorBuffer standard_output(STDOUT_FILENO);
      // Ctrl-C ends a listing on a whole row, every finished row written.
      standard_output.EndOnWholeRows();
      // Declared after the buffer it borrows, so it is destroyed before it. The signal handlers
      // are already installed at this point, so no row is written without them.
      std::ostream out(&standard_output);
      // The command gets the stream, not the descriptor; a write error can still be traced to its
      // errno because OutputFailure finds the DescriptorBuffer behind the stream.
      if (command == "tones") return tarvol::tools::RunTonesCommand(rest, out, std::cerr);
      // Rows on the bar's own terminal would be cut by it: the rows are the
      // progress there.
      return tarvol::tools::RunScanCommand(rest, out, std::cerr, terminal_messages && !SameTerminal());
    }
    // The commands from here on do not get the row buffer, and its signal handlers are not
    // installed for them.
    if (command == "play") return tarvol::tools::RunPlayCommand(rest, std::cerr, terminal_messages);
    // The list of devices goes through the ordinary std::cout.
    if (command == "devices") return tarvol::tools::RunDevicesCommand(rest, std::cout, std::cerr);
    // No output stream is passed: where the sound goes is decided by the -o among the arguments.
    if (command == "render") return tarvol::tools::RunRenderCommand(rest, std::cerr, terminal_messages);
    if (command == "plot") return tarvol::tools::RunPlotCommand(rest, std::cerr);
    // Reached only when no name above matched. The string_view is copied into a std::string
    // because it cannot be joined to a literal with + directly.
    throw tarvol::tools::UsageError("unknown command '" + std::string(command) + "' (try 'melodrift --help')");
  } catch (const tarvol::tools::UsageError& error) {
    // For a UsageError out of tones or scan, unwinding has already destroyed the row buffer, so
    // rows it held are written before this message.
    std::cerr << "melodrift: " << error.what() << '\n';
    return 2;
  }
}
