#include "platform/linux/process/posix_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

namespace tarvol::platform {

namespace {

// Waits until `fd` is ready, for a descriptor left non-blocking by whoever
// opened it: the streams wait only where the file makes them wait.
void WaitUntilReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// Holds SIGPIPE and SIGXFSZ back while writing, so that writing into a
// closed pipe fails with EPIPE, and past the file-size limit (ulimit -f)
// with EFBIG, instead of ending the process; a signal caused by the write is
// taken away again, one that was already pending stays.
class WriteSignalsHeld {
 public:
  WriteSignalsHeld() {
    sigemptyset(&held_);
    sigaddset(&held_, SIGPIPE);
    sigaddset(&held_, SIGXFSZ);
    sigset_t pending;
    sigpending(&pending);
    pipe_was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    size_was_pending_ = sigismember(&pending, SIGXFSZ) == 1;
    pthread_sigmask(SIG_BLOCK, &held_, &previous_);
  }
  ~WriteSignalsHeld() {
    if (broke_pipe && !pipe_was_pending_) TakeAway(SIGPIPE);
    if (passed_size_limit && !size_was_pending_) TakeAway(SIGXFSZ);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  bool broke_pipe = false;
  bool passed_size_limit = false;

 private:
  static void TakeAway(int signal) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    const timespec no_wait{0, 0};
    while (sigtimedwait(&one, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }

  sigset_t held_{}, previous_{};
  bool pipe_was_pending_ = false;
  bool size_was_pending_ = false;
};

// Standard output as a descriptor of its own that never blocks, for a pipe
// or a device, whose writes can wait: the same pipe or device opened afresh,
// so that its non-blocking mode is ours alone and not that of whoever shares
// standard output with us. -1 for a file (its writes do not wait) and where
// it cannot be had.
int OpenNonBlockingOutput() {
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0) return -1;
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) return -1;
  return open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

class PosixStreams final : public StandardStreams {
 public:
  explicit PosixStreams(std::function<void(bool)> output_waits)
      : output_waits_(std::move(output_waits)), own_output_(OpenNonBlockingOutput()) {
    if (own_output_ >= 0) output_ = own_output_;
  }
  ~PosixStreams() override {
    if (own_output_ >= 0) close(own_output_);
  }
  PosixStreams(const PosixStreams&) = delete;
  PosixStreams& operator=(const PosixStreams&) = delete;

  bool InputReady() override {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    int count;
    while ((count = poll(&ready, 1, 0)) < 0 && errno == EINTR) {
    }
    return count != 0;  // a failing poll: the read says why
  }

  bool InputIsConsole() override { return isatty(STDIN_FILENO) == 1; }
  bool OutputIsConsole() override { return isatty(STDOUT_FILENO) == 1; }

  StreamOutcome ReadByte() override {
    // A pipe or device with nothing yet is waited for in poll, like a write
    // that waits, never inside read.
    if (!InputReady()) WaitUntilReady(STDIN_FILENO, POLLIN);
    for (;;) {
      std::uint8_t byte = 0;
      const ssize_t got = read(STDIN_FILENO, &byte, 1);
      if (got == 1) return {StreamOutcome::Kind::kDone, byte};
      if (got == 0) return {StreamOutcome::Kind::kEnd};
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        WaitUntilReady(STDIN_FILENO, POLLIN);
        continue;
      }
      return {StreamOutcome::Kind::kFailed, 0, errno};
    }
  }

  StreamOutcome Write(std::string_view bytes) override {
    WriteSignalsHeld held;
    while (!bytes.empty()) {
      const ssize_t written = write(output_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        WaitUntilWritable();
        continue;
      }
      const int error = written < 0 ? errno : ENOSPC;  // a write of nothing: no room
      held.passed_size_limit = error == EFBIG;
      if (error == ENOSPC || error == EDQUOT || error == EFBIG) return {StreamOutcome::Kind::kLost};
      held.broke_pipe = error == EPIPE;
      return {StreamOutcome::Kind::kFailed, 0, error};
    }
    return {};
  }

 private:
  // Waits in poll until standard output takes bytes again, telling
  // output_waits_ while it waits.
  void WaitUntilWritable() {
    if (output_waits_) output_waits_(true);
    WaitUntilReady(output_, POLLOUT);
    if (output_waits_) output_waits_(false);
  }

  std::function<void(bool)> output_waits_;
  int own_output_ = -1;
  int output_ = STDOUT_FILENO;
};

}  // namespace

std::unique_ptr<StandardStreams> MakePosixStreams(std::function<void(bool)> output_waits) {
  return std::make_unique<PosixStreams>(std::move(output_waits));
}

}  // namespace tarvol::platform
