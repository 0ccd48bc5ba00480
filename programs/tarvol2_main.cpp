// TARVOL2: the command line is not read.
#include "programs/run_edition.h"

int main() { return tarvol::RunEdition(tarvol::kSecondEdition); }
