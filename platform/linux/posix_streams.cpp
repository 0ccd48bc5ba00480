#include "platform/linux/posix_streams.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tarvol::platform {

namespace {

// Waits until `fd` is ready, for a descriptor left non-blocking by whoever
// opened it: the streams wait only where the file makes them wait.
void WaitUntilReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// Holds SIGPIPE back while writing, so that writing into a closed pipe
// fails with EPIPE instead of ending the process; a SIGPIPE caused by the
// write is taken away again, one that was already pending stays.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHeld() {
    if (broke_pipe && !was_pending_) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  bool broke_pipe = false;

 private:
  sigset_t pipe_{}, previous_{};
  bool was_pending_ = false;
};

class PosixStreams final : public StandardStreams {
 public:
  bool InputIsConsole() override { return isatty(STDIN_FILENO) == 1; }
  bool OutputIsConsole() override { return isatty(STDOUT_FILENO) == 1; }

  StreamOutcome ReadByte() override {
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
    PipeSignalHeld held;
    while (!bytes.empty()) {
      const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        WaitUntilReady(STDOUT_FILENO, POLLOUT);
        continue;
      }
      const int error = written < 0 ? errno : ENOSPC;  // a write of nothing: no room
      if (error == ENOSPC || error == EDQUOT) return {StreamOutcome::Kind::kLost};
      held.broke_pipe = error == EPIPE;
      return {StreamOutcome::Kind::kFailed, 0, error};
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<StandardStreams> MakePosixStreams() { return std::make_unique<PosixStreams>(); }

}  // namespace tarvol::platform
