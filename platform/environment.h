#pragma once
// Environment: the program's environment strings ("NAME=value"), in order.
// Abstract so that tests can start a program with any environment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvol::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::vector<std::string> Strings() = 0;
};

// The value `name` is set to in `strings` (by its last entry, as the
// process's own lookup finds it), empty when it is not set. An empty value
// is a value.
inline std::optional<std::string> ValueOf(const std::vector<std::string>& strings, std::string_view name) {
  std::optional<std::string> value;
  for (const std::string& entry : strings) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      value = entry.substr(name.size() + 1);
    }
  }
  return value;
}

}  // namespace tarvol::platform
