#pragma once
// The Screen port on the controlling terminal.

#include <memory>

#include "platform/linux/terminal/terminal_device.h"
#include "platform/screen.h"

namespace tarvol::platform {

// The screen on `device`, which must outlive it:
// - a terminal that understands control sequences: the screen every such
//   terminal gets (MakeSequenceScreen);
// - a dumb terminal (TERM=dumb): a teletype — text, line ends and the bell;
//   moves to the left rewrite the row from column 1, moves up start a new
//   line, nothing is blanked or hidden;
// - no terminal at all (nullptr): a screen of 80 x 25 that draws nothing.
std::unique_ptr<Screen> MakeTerminalScreen(TerminalDevice* device);

}  // namespace tarvol::platform
