#pragma once
// Files for the end-to-end tests: a scratch directory of the running test's own,
// reading and writing whole files, and a bounded wait for a file's content.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace tarvol::testing {

inline constexpr std::chrono::milliseconds kFileWait{30'000};

// A fresh directory in the temporary folder, named after the running test
// (if any), removed with everything in it when the object goes: a test's
// files last as long as the test.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string name = "tarvol_";
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
      name += std::string(test->test_suite_name()) + "_" + test->name() + "_";
    }
    std::replace(name.begin(), name.end(), '/', '_');
    std::string path = (std::filesystem::temp_directory_path() / (name + "XXXXXX")).string();
    if (mkdtemp(path.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp", path, std::error_code(errno, std::generic_category()));
    }
    path_ = path;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The path of `name` in the directory; the file is not made.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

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
