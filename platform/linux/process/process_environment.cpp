/*
 * Copies the environment strings afresh at each call, and compares a wanted stack size with the
 * soft limit.
 */
#include "platform/linux/process/process_environment.h"

#include <sys/resource.h>
#include <unistd.h>

extern char** environ;

namespace tarvol::platform {

std::vector<std::string> ProcessEnvironment::Strings() {
  std::vector<std::string> strings;
  // `environ` itself can be null, as after clearenv; otherwise a null entry ends the array.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) strings.emplace_back(*entry);
  return strings;
}

bool StackLimitAllows(std::size_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return true;  // no limit known: none enforced either
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= bytes;
}

}  // namespace tarvol::platform
