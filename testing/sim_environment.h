#pragma once
// A simulated environment: the strings a test gives it.

#include "platform/environment.h"

namespace tarvol::platform {

class SimEnvironment final : public Environment {
 public:
  std::vector<std::string> strings;
  std::vector<std::string> Strings() override { return strings; }
};

}  // namespace tarvol::platform
