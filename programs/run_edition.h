#pragma once
// One edition run as a Linux program, from main() to its exit status.

#include "programs/editions.h"

namespace tarvol {

// Opens the Linux machine, runs the edition's start-up, main sequence and
// end, and returns the exit status: 0.
int RunEdition(const Edition& edition);

}  // namespace tarvol
