#pragma once
// What the process was given when it started: its environment strings, and
// the limit its main thread's stack may grow to.

#include <cstddef>

#include "platform/environment.h"

namespace tarvol::platform {

// The environment strings ("NAME=value") as the process has them, in order.
class ProcessEnvironment final : public Environment {
 public:
  std::vector<std::string> Strings() override;
};

// Whether the main thread's stack may grow to at least `bytes`: the soft
// resource limit allows it (or there is none).
bool StackLimitAllows(std::size_t bytes);

}  // namespace tarvol::platform
