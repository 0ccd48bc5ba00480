#pragma once
// What an ending signal's handler writes before the process ends: the few
// bytes that take a progress bar off the terminal, so that a Ctrl-C leaves
// the prompt on a clean line. One set at a time per process.

#include <string_view>

namespace tarvol::tools {

// From now on, an ending signal writes `bytes` (at most 512) to `descriptor`.
// Empty bytes: nothing.
void SetEndingWords(int descriptor, std::string_view bytes);

// Writes the words set, once. Async-signal-safe: for the handlers.
void SayEndingWords();

}  // namespace tarvol::tools
