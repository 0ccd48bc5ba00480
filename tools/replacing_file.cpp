#include "tools/replacing_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/linux/signal_handling.h"

namespace tarvol::tools {

namespace {

constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary file's name for the handlers: written only with the ending
// signals blocked, read only inside a handler.
char pending_path[PATH_MAX + 1];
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

// The descriptor that a name of the process's own descriptors stands for
// (/dev/stdout, /dev/fd/3, /proc/self/fd/1), or -1.
int OwnDescriptorNamed(std::string_view name) {
  if (name == "-" || name == "/dev/stdout") return STDOUT_FILENO;
  if (name == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    int descriptor = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
    if (!digits.empty() && error == std::errc{} && end == digits.data() + digits.size()) return descriptor;
  }
  return -1;
}

// What a name stands for, its links followed.
struct Resolved {
  enum class Kind { kFile, kDevice, kDescriptor } kind = Kind::kFile;
  std::string path;    // kFile: the file to write or create; kDevice: what to open
  int descriptor = -1;  // kDescriptor
  bool exists = false;  // kFile: there is a file to replace
  struct stat status {};
};

Resolved Resolve(const std::string& name) {
  Resolved resolved;
  std::string path = name;
  // As many links as the system follows before it says ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    if (const int descriptor = OwnDescriptorNamed(path); descriptor >= 0) {
      resolved.kind = Resolved::Kind::kDescriptor;
      resolved.descriptor = descriptor;
      return resolved;
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) break;  // none yet (or unreachable: creating it says why)
    if (S_ISLNK(status.st_mode)) {
      std::vector<char> link(PATH_MAX + 1);
      const ssize_t size = readlink(path.c_str(), link.data(), link.size() - 1);
      if (size < 0) break;
      const std::string leads_to(link.data(), static_cast<std::size_t>(size));
      path = leads_to.starts_with('/') ? leads_to : Directory(path) + leads_to;
      continue;
    }
    resolved.status = status;
    if (!S_ISREG(status.st_mode)) {
      resolved.kind = Resolved::Kind::kDevice;
      resolved.path = path;
      return resolved;
    }
    resolved.exists = true;
    break;
  }
  resolved.path = path;
  return resolved;
}

// The temporary file's name beside `target`: hidden, and within the
// longest name a folder takes (the target's own name shortened if need be).
std::string TemporaryPattern(const std::string& target) {
  constexpr std::string_view kEnding = ".XXXXXX";
  std::string base = BaseName(target);
  const std::size_t room = NAME_MAX - 1 - kEnding.size();
  if (base.size() > room) base.resize(room);
  return Directory(target) + "." + base + std::string(kEnding);
}

// Makes the folder's entry for the renamed file last across a crash.
void SyncFolder(const std::string& target) {
  const std::string folder = Directory(target).empty() ? "." : Directory(target);
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  (void)fsync(descriptor);  // a file system that cannot sync a folder has nothing to lose here
  close(descriptor);
}

}  // namespace

bool ReplacingFile::NamesStream(const std::string& name) {
  return Resolve(name).kind != Resolved::Kind::kFile;
}

ReplacingFile::ReplacingFile(std::string name) {
  if (pending.load()) throw std::logic_error("one ReplacingFile at a time");
  // A file-size limit reached is a write that fails, told as one.
  signal(SIGXFSZ, SIG_IGN);
  const Resolved resolved = Resolve(name);
  target_ = resolved.path;
  if (resolved.kind == Resolved::Kind::kDescriptor) {
    stream_ = true;
    if (fcntl(resolved.descriptor, F_GETFL) < 0) {
      error_ = std::strerror(errno);
      return;
    }
    descriptor_ = resolved.descriptor;
    return;
  }
  if (resolved.kind == Resolved::Kind::kDevice) {
    stream_ = true;
    descriptor_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor_ < 0) error_ = std::strerror(errno);
    own_descriptor_ = descriptor_ >= 0;
    return;
  }
  // A file the user may not write is not replaced behind his back, though
  // its folder would allow it.
  if (resolved.exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  InstallHandlers();
  const std::string pattern = TemporaryPattern(target_);
  if (pattern.size() >= sizeof pending_path) {
    error_ = std::strerror(ENAMETOOLONG);
    return;
  }
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  // No ending signal between the file's creation and its name being known.
  const sigset_t ending = EndingSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  descriptor_ = mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor_ < 0) {
    error_ = std::strerror(errno);
  } else {
    temporary_ = temporary.data();
    std::memcpy(pending_path, temporary.data(), temporary.size());
    pending = true;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (descriptor_ < 0) return;
  mode_t mode = 0;
  if (resolved.exists) {
    mode = resolved.status.st_mode & 07777;
    // The owner and group where the user may give them (root, or a group
    // of his own); a file whose owner changes loses its set-ID bits.
    if (fchown(descriptor_, resolved.status.st_uid, resolved.status.st_gid) != 0) {
      if (fchown(descriptor_, static_cast<uid_t>(-1), resolved.status.st_gid) != 0) mode &= ~S_ISGID;
      mode &= ~S_ISUID;
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  mode_ = mode;
  if (fchmod(descriptor_, mode) != 0) {
    error_ = std::strerror(errno);
    Discard();
  }
}

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Commit() {
  if (descriptor_ < 0) return false;
  if (stream_) {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (own_descriptor_ && close(descriptor) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }
  // The kernel clears the set-ID bits when anyone but root writes a file:
  // the mode once more, now that it is written.
  if ((mode_ & (S_ISUID | S_ISGID)) != 0 && fchmod(descriptor_, mode_) != 0) {
    error_ = std::strerror(errno);
    Discard();
    return false;
  }
  // The data on the disk before the name: a crash leaves the old file or
  // the whole new one.
  const bool synced = fsync(descriptor_) == 0 || errno == EINVAL;
  if (!synced) error_ = std::strerror(errno);
  const int closed = close(descriptor_);
  descriptor_ = -1;
  if (!synced || closed != 0) {
    if (synced) error_ = std::strerror(errno);
    Discard();
    return false;
  }
  // The ending signals wait while the outcome is decided: one already
  // there ends the process before the rename, the target untouched; one
  // that comes during the rename or after it waits for the process's end,
  // since by then the command has done what it was asked.
  const sigset_t ending = EndingSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  sigset_t waiting;
  sigpending(&waiting);
  for (int signal_number : kEndingSignals) {
    if (sigismember(&waiting, signal_number) == 1 && sigismember(&previous, signal_number) == 0) {
      Discard();
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // the signal takes its course here
      error_ = std::strerror(EINTR);
      return false;
    }
  }
  const bool renamed = rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!renamed) {
    error_ = std::strerror(errno);
    Discard();
  } else {
    pending = false;
    temporary_.clear();
    SyncFolder(target_);
    // The command has done what it was asked: an ending signal from now on
    // waits, and goes with the process's end, whose status says success.
    return true;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return false;
}

void ReplacingFile::Discard() {
  if (descriptor_ >= 0 && (!stream_ || own_descriptor_)) close(descriptor_);
  descriptor_ = -1;
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  pending = false;
  temporary_.clear();
}

}  // namespace tarvol::tools
