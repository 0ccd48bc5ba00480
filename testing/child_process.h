#pragma once
// What starting a child process takes, for the end-to-end harnesses: its
// environment made from ours, without what the user's shell may hold that
// changes how a child behaves, with the test's changes; the umask it starts
// with; and the pointer arrays that execve wants.

#include <sys/resource.h>  // setrlimit
#include <sys/stat.h>      // umask
#include <unistd.h>        // environ

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvol::testing {

// Whether a variable of the user's shell shapes what a child does: the
// audio route and the programs' sound settings, the terminal, the locale,
// the session's runtime folder (where sound servers are found).
inline bool ShapesTheChild(std::string_view name) {
  for (std::string_view prefix : {"SDL_", "PULSE_", "PIPEWIRE_", "ALSA_", "TARVOL_", "LC_"}) {
    if (name.starts_with(prefix)) return true;
  }
  for (std::string_view whole : {"AUDIODEV", "TERM", "COLUMNS", "LINES", "LANG", "LANGUAGE", "XDG_RUNTIME_DIR"}) {
    if (name == whole) return true;
  }
  return false;
}

// An empty runtime folder of this test process's own, removed at its end
// (not at the end of a child forked from it): no sound server of the
// user's session is found there.
inline const std::string& EmptyRuntimeFolder() {
  static const struct Folder {
    Folder() {
      char name[] = "/tmp/tarvol-runtime-XXXXXX";
      if (mkdtemp(name) != nullptr) path = name;
    }
    ~Folder() {
      std::error_code ignored;
      if (!path.empty() && getpid() == owner) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    pid_t owner = getpid();
  } folder;
  return folder.path;
}

// Our environment without the variables that shape a child, then the
// known ones (the C locale in UTF-8, the empty runtime folder), then
// `changes` in order: "NAME=value" sets, "NAME" unsets. So a test's child
// does the same whatever the shell that ran the test holds; a test sets
// what it depends on (TERM, the audio route) itself.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!ShapesTheChild(text.substr(0, text.find('=')))) result.emplace_back(text);
  }
  std::vector<std::string> all = {"LC_ALL=C.UTF-8", "XDG_RUNTIME_DIR=" + EmptyRuntimeFolder()};
  all.insert(all.end(), changes.begin(), changes.end());
  for (const std::string& change : all) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(result, [&](const std::string& entry) { return entry.substr(0, entry.find('=')) == name; });
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

// For a test that runs the code under test in its own process: our own
// environment made as ChildEnvironment makes a child's.
inline void MakeOwnEnvironmentHermetic() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (ShapesTheChild(name)) names.emplace_back(name);
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("XDG_RUNTIME_DIR", EmptyRuntimeFolder().c_str(), 1);
}

// The largest file a test or its child may write: far more than any capture
// a test reads back (a few tens of megabytes), far less than a disk. A
// writer that runs away (an audio thread writing its capture faster than
// real time) meets the limit instead of filling the disk.
inline constexpr rlim_t kFileSizeLimit = rlim_t{256} << 20;

// Bounds the size of every file this process and its children write.
inline void LimitFileSize() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kFileSizeLimit) limit.rlim_cur = kFileSizeLimit;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Called in the child between fork and exec (async-signal-safe): the umask
// a usual login gives, whatever the test's own, so that the files the child
// creates get the usual modes; and the bound on the size of what it writes.
inline void SettleChild() {
  umask(022);
  LimitFileSize();
}

// Pointers to the texts' characters, null-terminated; valid while `texts` is.
inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace tarvol::testing
