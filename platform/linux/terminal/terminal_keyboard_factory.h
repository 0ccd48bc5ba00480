#pragma once
// The keyboard on the Linux terminal device.

#include <memory>

#include "platform/keyboard.h"

namespace tarvol::platform {

class TerminalDevice;

// The keyboard on `device`'s input half; with no terminal (nullptr) a
// keyboard on which no key is ever waiting and WaitForKey reports Ctrl-Break.
std::unique_ptr<Keyboard> MakeTerminalKeyboard(TerminalDevice* device);

}  // namespace tarvol::platform
