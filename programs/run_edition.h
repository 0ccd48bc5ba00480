#pragma once
// One edition run as a Linux program, from main() to its exit status.

#include <span>

#include "programs/editions.h"

namespace tarvol {

// Opens the Linux machine, runs the edition's start-up, main sequence and
// end, and returns the exit status: 0.
//
// The command line is not read, with one exception that Linux programs
// share: when the only argument is exactly "--help" or "--version", the
// program prints its usage or its version to the standard output and
// returns 0 (1 when that output fails) before it touches the terminal or
// the audio device. `arguments` are those after the program's name.
int RunEdition(const Edition& edition, std::span<char* const> arguments);

}  // namespace tarvol
