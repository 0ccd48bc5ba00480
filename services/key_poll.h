#pragma once
// The key poll: tells the walk whether a key was pressed, never waiting.

#include "platform/keyboard.h"
#include "platform/standard_streams.h"
#include "services/service_operations.h"

namespace tarvol {

class Console;

class KeyPoll {
 public:
  KeyPoll(platform::Keyboard& keyboard, platform::StandardStreams& streams, Console& console);

  // The empty text, or one key as a text of one or two codes. With the input
  // redirected, the next byte; at the end of input the program ends.
  KeyText PollKey();
};

}  // namespace tarvol
