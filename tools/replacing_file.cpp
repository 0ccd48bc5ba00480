#include "tools/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/linux/process/signal_handling.h"
#include "tools/ending_words.h"

namespace tarvol::tools {

namespace {

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which no handler sees, and SIGXFSZ, which is ignored while a file
// is written. The real-time signals (which end it too) are added where the
// set is made.
constexpr std::array kEndingSignals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                       SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                       SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

template <typename Each>
void ForEachEndingSignal(Each each) {
  for (int signal_number : kEndingSignals) each(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) each(signal_number);
}

// The temporary file's name for the handlers: written only with the ending
// signals blocked, read only inside a handler.
char pending_path[PATH_MAX + 1];
std::atomic<bool> pending = false;

void RemovePendingAndEnd(int signal_number) {
  if (pending.exchange(false)) unlink(pending_path);
  SayEndingWords();
  // Then the signal's own course: the process ends as killed by it.
  platform::RaiseWithDefaultAction(signal_number);
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  ForEachEndingSignal([&](int signal_number) { sigaddset(&set, signal_number); });
  return set;
}

// Installs the handler for each ending signal left at its default action: a
// signal ignored at the start (as under nohup) stays ignored, and one that
// someone already handles (a sanitizer's fault report) stays theirs.
void InstallHandlers() {
  ForEachEndingSignal([](int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction handler {};
    handler.sa_handler = RemovePendingAndEnd;
    handler.sa_mask = EndingSignals();
    sigaction(signal_number, &handler, nullptr);
  });
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// The folder a path's file is in, as the user would name it.
std::string FolderName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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
  std::string path;     // kFile: the file to write or create; kDevice: what to open
  int descriptor = -1;  // kDescriptor
  bool exists = false;  // kFile: there is a file to replace
  bool loop = false;    // kFile: the links never end in a file (ELOOP)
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
    if (lstat(path.c_str(), &status) != 0) {  // none yet (or unreachable: creating it says why)
      resolved.path = path;
      return resolved;
    }
    if (S_ISLNK(status.st_mode)) {
      std::vector<char> link(PATH_MAX + 1);
      const ssize_t size = readlink(path.c_str(), link.data(), link.size() - 1);
      if (size < 0) {
        resolved.path = path;
        return resolved;
      }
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
    resolved.path = path;
    return resolved;
  }
  resolved.path = path;
  // Still a link after as many as the system follows: a loop, or a chain
  // the system would not follow either.
  struct stat status {};
  resolved.loop = lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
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

constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 6;  // the X's of the pattern

// Whether `name` (in the target's folder) is a temporary file of the
// pattern's shape: the same hidden name, then six letters or digits.
bool IsTemporaryOf(std::string_view pattern_base, std::string_view name) {
  const std::string_view stem = pattern_base.substr(0, pattern_base.size() - kRandomLetters);
  if (name.size() != pattern_base.size() || !name.starts_with(stem)) return false;
  for (const char letter : name.substr(stem.size())) {
    if (kNameLetters.find(letter) == std::string_view::npos) return false;
  }
  return true;
}

// When this process started, in seconds since the epoch (to the system's
// clock tick, rounded down); 0 where the system does not say. The start is
// counted from the boot, so it is taken back from the time since the boot.
double ProcessStart() {
  std::ifstream stat_file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat_file)), {});
  const std::size_t name_end = text.rfind(')');  // the command's name may hold spaces
  if (name_end == std::string::npos) return 0;
  // The fields after the name start at the third; the start time is the 22nd.
  std::size_t at = name_end + 2;
  for (int field = 3; field < 22 && at != std::string::npos; ++field) {
    at = text.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return 0;
  const double started_after_boot = std::strtod(text.c_str() + at, nullptr) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec since_boot{}, now{};
  if (clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  const auto seconds = [](const timespec& time) { return static_cast<double>(time.tv_sec) + time.tv_nsec * 1e-9; };
  return seconds(now) - (seconds(since_boot) - started_after_boot);
}

// Removes the temporary files that earlier runs writing `target` left
// behind when they were killed beyond any handler (SIGKILL, a power loss):
// only names of this target's own pattern, regular files of this user, last
// written before this process started, and held by no living writer (each
// writer holds a lock on its temporary file until it is renamed).
void RemoveStaleTemporaries(const std::string& pattern) {
  const double started = ProcessStart();
  if (started <= 0) return;
  const std::string folder = Directory(pattern).empty() ? "." : Directory(pattern);
  const std::string pattern_base = BaseName(pattern);
  const int folder_descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_descriptor < 0) return;
  DIR* listing = fdopendir(folder_descriptor);
  if (listing == nullptr) {
    close(folder_descriptor);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    if (!IsTemporaryOf(pattern_base, entry->d_name)) continue;
    const int descriptor = openat(folder_descriptor, entry->d_name,
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat status {};
    const bool stale = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                       static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec * 1e-9 < started &&
                       flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    struct stat named {};
    // Still the file looked at, not one put in its place since.
    if (stale && fstatat(folder_descriptor, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
      unlinkat(folder_descriptor, entry->d_name, 0);
    }
    close(descriptor);
  }
  closedir(listing);
}

// Creates the temporary file of `pattern` (its X's replaced), exclusively,
// with `mode` less what the folder's default ACL or the umask takes off, as
// any new file; locked while it lives. -1 with errno on failure.
int CreateTemporary(std::string& pattern, mode_t mode) {
  const std::size_t letters = pattern.size() - kRandomLetters;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kRandomLetters];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      const auto mixed = static_cast<unsigned long>(std::time(nullptr)) * 2654435761u + getpid() + attempt;
      for (std::size_t i = 0; i < kRandomLetters; ++i) random[i] = static_cast<unsigned char>(mixed >> (5 * i));
    }
    for (std::size_t i = 0; i < kRandomLetters; ++i)
      pattern[letters + i] = kNameLetters[random[i] % kNameLetters.size()];
    const int descriptor = open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor < 0 && errno == EEXIST) continue;
    if (descriptor >= 0) (void)flock(descriptor, LOCK_EX | LOCK_NB);  // where locks exist: "in use"
    return descriptor;
  }
  errno = EEXIST;
  return -1;
}

// Gives the temporary file the replaced file's extended attributes, its ACL
// among them; an ACL the temporary file got from its folder's default goes
// when the replaced file had none. An attribute of a kind the user may not
// set (security., trusted.) stays as the new file has it. Returns 0, or the
// errno that kept the ACL from being given.
int CopyAttributes(const std::string& from, int to) {
  constexpr std::string_view kAccessAcl = "system.posix_acl_access";
  const ssize_t list_size = listxattr(from.c_str(), nullptr, 0);
  std::vector<char> names(list_size > 0 ? static_cast<std::size_t>(list_size) : 0);
  const ssize_t listed = list_size > 0 ? listxattr(from.c_str(), names.data(), names.size()) : list_size;
  bool had_acl = false;
  for (ssize_t at = 0; at < listed;) {
    const std::string name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    const bool acl = name == kAccessAcl;
    had_acl = had_acl || acl;
    const ssize_t value_size = getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (value_size < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(value_size));
    const ssize_t got = getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) continue;
    if (fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0 && acl) return errno;
  }
  if (!had_acl && fremovexattr(to, kAccessAcl.data()) != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EOPNOTSUPP) {
    return errno;
  }
  return 0;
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

bool ReplacingFile::NamesStream(const std::string& name) { return Resolve(name).kind != Resolved::Kind::kFile; }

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
    // A terminal named here does not become the process's own.
    descriptor_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor_ < 0) error_ = std::strerror(errno);
    own_descriptor_ = descriptor_ >= 0;
    return;
  }
  if (resolved.loop) {
    error_ = std::strerror(ELOOP);  // as the shell's redirection says it
    return;
  }
  const std::string folder = Directory(target_).empty() ? "." : Directory(target_);
  const std::string folder_name = FolderName(target_);
  if (resolved.exists) {
    // A file the user may not write is not replaced behind his back, though
    // its folder would allow it.
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    // A new file under the name would part it from its other names.
    if (resolved.status.st_nlink > 1) {
      error_ = "it has " + std::to_string(resolved.status.st_nlink) +
               " hard links, which a replacement would part; write another name";
      return;
    }
    // A sticky folder lets only a file's owner (or the folder's) rename
    // over it: said now, not after the whole render.
    struct stat folder_status {};
    if (stat(folder.c_str(), &folder_status) == 0 && (folder_status.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
        resolved.status.st_uid != geteuid() && folder_status.st_uid != geteuid()) {
      folder_cause_ = true;
      error_ = "its folder " + folder_name + " is sticky and the file is another user's: " + std::strerror(EPERM);
      return;
    }
  }
  InstallHandlers();
  const std::string pattern = TemporaryPattern(target_);
  if (pattern.size() >= sizeof pending_path) {
    error_ = std::strerror(ENAMETOOLONG);
    return;
  }
  RemoveStaleTemporaries(pattern);
  std::string temporary = pattern;
  // A new file is created as any would be (0666 less the umask, or as the
  // folder's default ACL says); a replacement starts private and is given
  // the old file's permissions below.
  const mode_t creation_mode = resolved.exists ? 0600 : 0666;
  // No ending signal between the file's creation and its name being known.
  const sigset_t ending = EndingSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  descriptor_ = CreateTemporary(temporary, creation_mode);
  const int create_error = errno;
  if (descriptor_ >= 0) {
    temporary_ = temporary;
    std::memcpy(pending_path, temporary.c_str(), temporary.size() + 1);
    pending = true;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (descriptor_ < 0) {
    // The folder is what refuses a new entry.
    folder_cause_ = create_error == EACCES || create_error == EPERM || create_error == EROFS;
    error_ = (folder_cause_ ? "its folder " + folder_name + ": " : std::string()) + std::strerror(create_error);
    return;
  }
  if (!resolved.exists) return;
  mode_t mode = resolved.status.st_mode & 07777;
  // The owner and group where the user may give them (root, or a group of
  // his own); a file whose owner changes loses its set-ID bits.
  if (fchown(descriptor_, resolved.status.st_uid, resolved.status.st_gid) != 0) {
    if (fchown(descriptor_, static_cast<uid_t>(-1), resolved.status.st_gid) != 0) mode &= ~S_ISGID;
    mode &= ~S_ISUID;
  }
  // The ACL first: the mode then sets its owner, mask and other entries, as
  // they were (an ACL's mask is the mode's group bits).
  if (const int failed = CopyAttributes(target_, descriptor_); failed != 0) {
    error_ = std::string("its access control list cannot be kept: ") + std::strerror(failed);
    Discard();
    return;
  }
  // Without the set-ID bits while it is written (a write by anyone but root
  // takes them off again); Commit gives the whole mode once the data is in.
  kept_mode_ = mode;
  keeps_mode_ = true;
  if (fchmod(descriptor_, mode & 0777) != 0) {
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
  // The data on the disk before the name: a crash leaves the old file or
  // the whole new one.
  if (keeps_mode_ && (kept_mode_ & 07000) != 0 && fchmod(descriptor_, kept_mode_) != 0) {
    error_ = std::strerror(errno);
    Discard();
    return false;
  }
  if (fsync(descriptor_) != 0 && errno != EINVAL) {
    error_ = std::strerror(errno);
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
  bool signalled = false;
  ForEachEndingSignal([&](int signal_number) {
    signalled = signalled || (sigismember(&waiting, signal_number) == 1 && sigismember(&previous, signal_number) == 0);
  });
  if (signalled) {
    Discard();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // the signal takes its course here
    error_ = std::strerror(EINTR);
    return false;
  }
  // The file stays open, and so locked, until it has its name: until then
  // another run's clean-up must take it for a living writer's.
  const bool renamed = rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!renamed) {
    const int rename_error = errno;
    folder_cause_ = rename_error == EACCES || rename_error == EPERM || rename_error == EROFS;
    error_ = (folder_cause_ ? "its folder " + FolderName(target_) + ": " : std::string()) + std::strerror(rename_error);
    Discard();
  } else {
    pending = false;
    temporary_.clear();
    SyncFolder(target_);
    const int closed = close(descriptor_);
    descriptor_ = -1;
    // Data a late write-back could not store would have failed the fsync.
    (void)closed;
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
