// The browser edition's entry: the page names the edition ("tarvol",
// "tarvol2" or "tarvol3"); the program runs it on the page's platform, as
// each Linux program runs its own on the terminal.
#include <string_view>

#include "platform/web/page_bridge.h"
#include "platform/web/web_machine.h"
#include "programs/editions.h"
#include "runtime/run_program.h"

namespace {

const tarvol::Edition& EditionNamed(std::string_view name) {
  if (name == "tarvol") return tarvol::kFirstEdition;
  if (name == "tarvol2") return tarvol::kSecondEdition;
  return tarvol::kThirdEdition;
}

}  // namespace

int main() {
  char name[16] = {};
  tarvol_page_edition(name, sizeof name);
  const tarvol::Edition& edition = EditionNamed(name);
  tarvol::platform::WebMachine machine;
  return tarvol::RunProgram(
      edition.module_name, [&edition](tarvol::ServiceOperations& ops) { tarvol::RunMainSequence(edition, ops); },
      machine.Ports(), machine);
}
