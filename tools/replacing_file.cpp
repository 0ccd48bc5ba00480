#include "tools/replacing_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/linux/signal_handling.h"

namespace tarvol::tools {

namespace {

constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary file's name for the handlers: written only with the ending
// signals blocked, read only inside a handler.
char pending_path[4096];
std::atomic<bool> pending = false;

void RemovePendingAndEnd(int signal_number) {
  if (pending.exchange(false)) unlink(pending_path);
  // Then the signal's own course: the process ends as killed by it.
  platform::RaiseWithDefaultAction(signal_number);
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  return set;
}

// Installs the handler for each ending signal that is not ignored (a
// signal ignored at the start, as under nohup, stays ignored).
void InstallHandlers() {
  for (int signal_number : kEndingSignals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = RemovePendingAndEnd;
    handler.sa_mask = EndingSignals();
    sigaction(signal_number, &handler, nullptr);
  }
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)) {
  if (pending.load()) throw std::logic_error("one ReplacingFile at a time");
  InstallHandlers();
  std::string pattern = Directory(target_) + "." + BaseName(target_) + ".XXXXXX";
  if (pattern.size() >= sizeof pending_path) {
    error_ = std::strerror(ENAMETOOLONG);
    return;
  }
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // No ending signal between the file's creation and its name being known.
  const sigset_t ending = EndingSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  descriptor_ = mkostemp(name.data(), O_CLOEXEC);
  if (descriptor_ < 0) {
    error_ = std::strerror(errno);
  } else {
    temporary_ = name.data();
    std::memcpy(pending_path, name.data(), name.size());
    pending = true;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (descriptor_ < 0) return;
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(descriptor_, 0666 & ~mask) != 0) {
    error_ = std::strerror(errno);
    Discard();
  }
}

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Commit() {
  if (descriptor_ < 0) return false;
  const int closed = close(descriptor_);
  descriptor_ = -1;
  if (closed != 0) {
    error_ = std::strerror(errno);
    Discard();
    return false;
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    error_ = std::strerror(errno);
    Discard();
    return false;
  }
  pending = false;
  temporary_.clear();
  return true;
}

void ReplacingFile::Discard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  pending = false;
  temporary_.clear();
}

}  // namespace tarvol::tools
