/*
 * Wraps write, read, poll and ioctl on descriptors the caller owns, keeping no state between
 * calls. The write and read loops go on after EINTR and sort the remaining errors into hung up or
 * failed. A reader pairs WaitForInput with ReadSome: the first says which descriptor woke it, the
 * second finds out whether that meant bytes, a hang-up or an error.
 */
#include "platform/linux/terminal/terminal_posix.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvol::platform {

namespace {

bool IsHangUp(int error) { return error == EIO || error == ENXIO || error == EPIPE; }

}  // namespace

TerminalIo WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else {
      // A write that returns 0 sets no errno, so errno is consulted only for a negative result.
      return written < 0 && IsHangUp(errno) ? TerminalIo::kHungUp : TerminalIo::kFailed;
    }
  }
  return TerminalIo::kDone;
}

TerminalIo WriteWithin(int fd, const char* bytes, std::size_t size, int wait_ms) {
  if (wait_ms < 0) return WriteAll(fd, bytes, size);
  while (size > 0) {
    pollfd ready{fd, POLLOUT, 0};
    // The full wait starts again after each partial write: with 500 ms, three slow pieces may take
    // almost 1500 ms in all.
    const int count = poll(&ready, 1, wait_ms);
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) return TerminalIo::kFailed;  // held all that time: given up
    const ssize_t written = write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      return written < 0 && IsHangUp(errno) ? TerminalIo::kHungUp : TerminalIo::kFailed;
    }
  }
  return TerminalIo::kDone;
}

bool OutputHeld(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  // Only a count of 0 means held; an error or a hang-up also gives false, and the write then
  // reports it.
  return poll(&ready, 1, 0) == 0;
}

TerminalIo ReadSome(int fd, std::uint8_t* bytes, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t count = read(fd, bytes, size);
    if (count > 0) {
      got = static_cast<std::size_t>(count);
      return TerminalIo::kDone;
    }
    if (count == 0) return TerminalIo::kHungUp;  // a terminal ends only when it goes away
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return TerminalIo::kNothing;
    return IsHangUp(errno) ? TerminalIo::kHungUp : TerminalIo::kFailed;
  }
}

std::size_t PendingBytes(int fd) {
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0 || pending < 0) return 0;
  return static_cast<std::size_t>(pending);
}

int WaitForInput(int fd, int wake_fd, int timeout_ms) {
  for (;;) {
    pollfd ready[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int count = poll(ready, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count < 0 ? 1 : 0;  // a failing poll: let the read tell why
    // The wake descriptor wins when both are ready; unread input stays queued for the next call.
    if (wake_fd >= 0 && ready[1].revents != 0) return 2;
    return 1;
  }
}

bool TerminalSize(int fd, int& columns, int& rows) {
  winsize size{};
  // A zero in either dimension counts as no size, and the caller's columns and rows stay
  // untouched.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

}  // namespace tarvol::platform
