// TARVOL2: the command line is not read, but for a lone --help or --version.
#include <span>

#include "programs/run_edition.h"

int main(int argc, char** argv) {
  return tarvol::RunEdition(tarvol::kSecondEdition, std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
}
