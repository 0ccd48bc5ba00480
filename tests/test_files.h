#pragma once
// Files for the end-to-end tests: a scratch file of the running test's own,
// reading and writing whole files, and a bounded wait for a file's content.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tarvol::testing {

inline constexpr std::chrono::milliseconds kFileWait{30'000};

// A file in a fresh directory of the running test's own.
inline std::string ScratchFile(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string directory_name = "tarvol_" + std::to_string(getpid()) + "_" + test->test_suite_name() +
                               "_" + test->name();
  std::replace(directory_name.begin(), directory_name.end(), '/', '_');
  const auto directory = std::filesystem::temp_directory_path() / directory_name;
  std::filesystem::create_directories(directory);
  const auto path = directory / name;
  std::filesystem::remove(path);
  return path.string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Waits, at most `limit`, until the file's content satisfies `condition`;
// woken by every write to the file's directory, and looking again at least
// every 100 ms.
inline bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& condition,
                        std::chrono::milliseconds limit = kFileWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(watch, std::filesystem::path(path).parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  bool holds = false;
  for (;;) {
    holds = condition(ReadFile(path));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (holds || left.count() <= 0) break;
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100))) > 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }
  close(watch);
  return holds;
}

}  // namespace tarvol::testing
