#pragma once
// The Screen port on a terminal that understands control sequences: the
// console's cells, region, cursor and shapes as they are asked for, sent
// through the terminal's port. One implementation for the Linux terminal
// and the terminal emulator on a web page.

#include <memory>

#include "platform/screen.h"
#include "platform/terminal/terminal_port.h"

namespace tarvol::platform {

// The screen on `terminal`, which must outlive it.
std::unique_ptr<Screen> MakeSequenceScreen(TerminalPort& terminal);

}  // namespace tarvol::platform
