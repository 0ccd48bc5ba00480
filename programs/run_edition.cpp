#include "programs/run_edition.h"

#include <cctype>
#include <clocale>
#include <string>

#include "platform/linux/linux_platform.h"
#include "runtime/run_program.h"

namespace tarvol {

int RunEdition(const Edition& edition) {
  // The terminal's character set (UTF-8 or not) is the user's locale's.
  std::setlocale(LC_CTYPE, "");
  std::string program_name(edition.name);
  for (char& c : program_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  platform::LinuxPlatform machine(program_name);
  return RunProgram(
      edition.module_name, [&edition](ServiceOperations& ops) { RunMainSequence(edition, ops); },
      machine.Ports(), machine);
}

}  // namespace tarvol
