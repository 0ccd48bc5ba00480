#pragma once
// What starting a child process takes, for the end-to-end harnesses: its
// environment made from ours with changes, and the pointer arrays that
// execve wants.

#include <unistd.h>  // environ

#include <string>
#include <vector>

namespace tarvol::testing {

// Our environment with `changes` applied in order: "NAME=value" sets, "NAME"
// unsets.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(result, [&](const std::string& entry) { return entry.substr(0, entry.find('=')) == name; });
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

// Pointers to the texts' characters, null-terminated; valid while `texts` is.
inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace tarvol::testing
