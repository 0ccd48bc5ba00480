#include "programs/run_edition.h"

#include <clocale>

#include "platform/linux/linux_platform.h"
#include "runtime/run_program.h"

namespace tarvol {

int RunEdition(const Edition& edition) {
  // The terminal's character set (UTF-8 or not) is the user's locale's.
  std::setlocale(LC_CTYPE, "");
  platform::LinuxPlatform machine;
  return RunProgram(
      edition.module_name, [&edition](ServiceOperations& ops) { RunMainSequence(edition, ops); },
      machine.Ports(), machine);
}

}  // namespace tarvol
