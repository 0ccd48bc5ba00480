#include "programs/run_edition.h"

#include <unistd.h>

#include <cctype>
#include <clocale>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/linux/process/linux_machine.h"
#include "platform/linux/process/version_text.h"
#include "runtime/error_report.h"
#include "runtime/run_program.h"

namespace tarvol {
namespace {

// What the edition does, in the words its manual page uses.
std::string_view Description(const Edition& edition) {
  // This test must come first: the first edition has no farewell either, so the next test alone
  // would give it the second edition's text.
  if (!edition.asks_song_number) {
    return "Plays an endless melody in the terminal, the melody of song number 1280,\n"
           "the same on every run, until a key is pressed.\n";
  }
  if (!edition.says_farewell) {
    return "Prints a banner, asks for a song number from -32768 to 32767, then plays\n"
           "that song's endless melody in the terminal until a key is pressed.\n";
  }
  return "Prints a banner, asks for a song number from -32768 to 32767, plays that\n"
         "song's endless melody in the terminal until a key is pressed, then says\n"
         "goodbye.\n";
}

std::string HelpText(const Edition& edition, std::string_view program_name) {
  std::string text = "Usage: " + std::string(program_name) + "\n";
  text += Description(edition);
  text +=
      "\n"
      "The command line is not read, except that one of these, given alone,\n"
      "prints a text and exits:\n"
      "  --help     show this text\n"
      "  --version  show the version\n"
      "\n"
      "The tones go to the default audio device (SDL_AUDIODRIVER and AUDIODEV\n"
      "choose another); without one the melody plays on silently. TARVOL_VOICE\n"
      "(ideal or pc) and TARVOL_VOLUME (decibels, -90 to -3) set how they\n"
      "sound. TARVOL_AUDIO=speaker plays on the PC speaker instead. NO87,\n"
      "when set and not blank, is printed at start-up.\n"
      "\n"
      "See tarvol(6).\n";
  return text;
}

// The text asked for by a command line of exactly "--help" or "--version";
// nothing for every other command line, which the program ignores.
std::optional<std::string> RequestedInformation(const Edition& edition, std::string_view program_name,
                                                std::span<char* const> arguments) {
  // The span is expected without the program's own name, so size 1 means one real argument.
  // "--help --version" has two and runs the program as usual.
  if (arguments.size() != 1) return std::nullopt;
  const std::string_view argument = arguments.front();
  if (argument == "--help") return HelpText(edition, program_name);
  if (argument == "--version") return platform::VersionText(program_name);
  return std::nullopt;
}

// The machine could not be had: a thread, the memory for a port, or the
// stand-in device could not be made (a limit on the address space leaves no
// room). What was made is given back as the machine's parts unwind; the run
// ends as one that does not fit in memory does, with the short report.
int EndForLackOfMemory(const Edition& edition) {
  const std::string report = ErrorReport(kProgramDoesNotFit, 0, edition.module_name);
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, report.data(), report.size());
  return 0;
}

}  // namespace

int RunEdition(const Edition& edition, std::span<char* const> arguments) {
  std::string program_name(edition.name);
  for (char& c : program_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto information = RequestedInformation(edition, program_name, arguments)) {
    return platform::WriteInformation(program_name, *information) ? 0 : 1;
  }
  // The terminal's character set (UTF-8 or not) is the user's locale's.
  std::setlocale(LC_CTYPE, "");
  std::optional<platform::LinuxMachine> machine;
  try {
    machine.emplace(program_name);
  } catch (const std::bad_alloc&) {
    return EndForLackOfMemory(edition);
  } catch (const std::system_error&) {
    return EndForLackOfMemory(edition);
  }
  return RunProgram(
      edition.module_name, [&edition](ServiceOperations& ops) { RunMainSequence(edition, ops); }, machine->Ports(),
      *machine);
}

}  // namespace tarvol
