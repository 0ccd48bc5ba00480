/*
 * Runs the streams against real pipes, devices and a pseudo-terminal put in place of descriptors 0
 * and 1. Each test makes its streams once, before redirecting, so the expectations hold only if
 * every call uses whatever the standard descriptor refers to at that moment.
 */
#include "platform/linux/posix_streams.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace tarvol::platform {
namespace {

using Kind = StreamOutcome::Kind;

// Puts `fd` in place of standard input or output for the test's scope.
class Redirected {
 public:
  // Takes ownership of `fd`: after the close, `standard_fd` is the copy left in its place, so `fd`
  // must not be `standard_fd` itself.
  Redirected(int standard_fd, int fd) : standard_fd_(standard_fd), saved_(dup(standard_fd)) {
    dup2(fd, standard_fd);
    close(fd);
  }
  ~Redirected() {
    // Replacing the descriptor also closes the redirected copy, which for a pipe can be its last
    // writing end.
    dup2(saved_, standard_fd_);
    close(saved_);
  }

 private:
  int standard_fd_, saved_;
};

TEST(PosixStreams, WritesAllLosesOnAFullDiskAndFailsOnAClosedPipe) {
  const auto streams = MakePosixStreams();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    Redirected out(STDOUT_FILENO, ends[1]);
    EXPECT_FALSE(streams->OutputIsConsole());
    EXPECT_EQ(streams->Write("abc").kind, Kind::kDone);
  }
  // Zero-filled, so the three bytes read are followed by the terminator EXPECT_STREQ needs.
  char bytes[8] = {};
  EXPECT_EQ(read(ends[0], bytes, sizeof bytes), 3);
  EXPECT_STREQ(bytes, "abc");

  close(ends[0]);  // nobody reads any more: no signal ends the process, the write fails
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  {
    Redirected out(STDOUT_FILENO, ends[1]);
    const StreamOutcome outcome = streams->Write("x");
    EXPECT_EQ(outcome.kind, Kind::kFailed);
    EXPECT_EQ(outcome.os_error, EPIPE);
  }

  // Every write to this device fails with ENOSPC, which stands in for a full disk.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    Redirected out(STDOUT_FILENO, full);
    EXPECT_EQ(streams->Write("x").kind, Kind::kLost);
  }
}

TEST(PosixStreams, ReadsByteByByteWaitsOnANonBlockingInputAndReportsFailures) {
  const auto streams = MakePosixStreams();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With the writing end open and nothing written, a bare read here would give EAGAIN.
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  {
    Redirected in(STDIN_FILENO, ends[0]);
    EXPECT_FALSE(streams->InputIsConsole());
    std::thread typist([&] {
      EXPECT_EQ(write(ends[1], "ab", 2), 2);
      close(ends[1]);
    });
    const StreamOutcome first = streams->ReadByte();  // waits for the writer, never fails with EAGAIN
    EXPECT_EQ(first.kind, Kind::kDone);
    EXPECT_EQ(first.byte, 'a');
    EXPECT_EQ(streams->ReadByte().byte, 'b');
    typist.join();
    EXPECT_EQ(streams->ReadByte().kind, Kind::kEnd);
  }
  // A directory opens read-only, but reading it as a file fails.
  const int directory = open("/", O_RDONLY);
  ASSERT_GE(directory, 0);
  {
    Redirected in(STDIN_FILENO, directory);
    const StreamOutcome outcome = streams->ReadByte();
    EXPECT_EQ(outcome.kind, Kind::kFailed);
    EXPECT_EQ(outcome.os_error, EISDIR);
  }
}

TEST(PosixStreams, ATerminalIsTheConsole) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const auto streams = MakePosixStreams();
  {
    // Redirected closes what it is given, so each gets a duplicate and `slave` stays open for the
    // next.
    Redirected in(STDIN_FILENO, dup(slave));
    Redirected out(STDOUT_FILENO, dup(slave));
    EXPECT_TRUE(streams->InputIsConsole());
    EXPECT_TRUE(streams->OutputIsConsole());
  }
  close(master);
  close(slave);
}

}  // namespace
}  // namespace tarvol::platform
