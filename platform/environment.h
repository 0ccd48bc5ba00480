#pragma once
// Environment: the program's environment strings ("NAME=value"), in order.
// Abstract so that tests can start a program with any environment.

#include <string>
#include <vector>

namespace tarvol::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::vector<std::string> Strings() = 0;
};

}  // namespace tarvol::platform
