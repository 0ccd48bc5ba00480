// Fuzz target: the key decoder takes any bytes a terminal might send without
// a fault, always moves on once the escape timeout has passed, never takes
// more than it was given, and never waits on more than the longest key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/terminal/key_decoder.h"

using tarvol::platform::DecodeKey;
using tarvol::platform::KeyDecoding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> pending(data, size);
  while (!pending.empty()) {
    const KeyDecoding waiting = DecodeKey(pending, false);
    if (waiting.outcome == KeyDecoding::Outcome::kIncomplete) {
      if (waiting.consumed != 0 || pending.size() > tarvol::platform::kLongestKeySequence) std::abort();
    } else if (waiting.consumed == 0 || waiting.consumed > pending.size()) {
      std::abort();
    }
    const KeyDecoding decided = DecodeKey(pending, true);
    if (decided.outcome == KeyDecoding::Outcome::kIncomplete || decided.consumed == 0 ||
        decided.consumed > pending.size()) {
      std::abort();
    }
    pending = pending.subspan(decided.consumed);
  }
  return 0;
}
