#include "platform/linux/process/posix_streams.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarvol::platform {
namespace {

using Kind = StreamOutcome::Kind;

// Puts `fd` in place of standard input or output for the test's scope.
class Redirected {
 public:
  Redirected(int standard_fd, int fd) : standard_fd_(standard_fd), saved_(dup(standard_fd)) {
    dup2(fd, standard_fd);
    close(fd);
  }
  ~Redirected() {
    dup2(saved_, standard_fd_);
    close(saved_);
  }

 private:
  int standard_fd_, saved_;
};

// The streams take standard output as it is when they are made, as the
// program's start-up does: each case makes them after its redirection.
TEST(PosixStreams, WritesAllLosesOnAFullDiskAndFailsOnAClosedPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    Redirected out(STDOUT_FILENO, ends[1]);
    const auto streams = MakePosixStreams();
    EXPECT_FALSE(streams->OutputIsConsole());
    EXPECT_EQ(streams->Write("abc").kind, Kind::kDone);
  }
  char bytes[8] = {};
  EXPECT_EQ(read(ends[0], bytes, sizeof bytes), 3);
  EXPECT_STREQ(bytes, "abc");

  close(ends[0]);  // nobody reads any more: no signal ends the process, the write fails
  ASSERT_EQ(pipe(ends), 0);
  {
    Redirected out(STDOUT_FILENO, ends[1]);
    const auto streams = MakePosixStreams();
    close(ends[0]);
    const StreamOutcome outcome = streams->Write("x");
    EXPECT_EQ(outcome.kind, Kind::kFailed);
    EXPECT_EQ(outcome.os_error, EPIPE);
  }

  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    Redirected out(STDOUT_FILENO, full);
    EXPECT_EQ(MakePosixStreams()->Write("x").kind, Kind::kLost);
  }
}

// Past the file-size limit (ulimit -f) a write to a file is lost, as on a
// full disk, and the signal that limit sends does not end the process. In a
// child of its own, whose limit is 0.
TEST(PosixStreams, AWritePastTheFileSizeLimitIsLostAndKillsNothing) {
  char path[] = "/tmp/tarvol_file_size_XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(10);
    dup2(file, STDOUT_FILENO);
    const StreamOutcome outcome = MakePosixStreams()->Write("x");
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGXFSZ) == 1) _exit(12);  // left to end the process later
    _exit(outcome.kind == Kind::kLost ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(file);
  unlink(path);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: not lost, 12: the signal still pending";
}

// A write larger than the pipe holds is taken in parts: every part goes on
// after the one before, none is dropped, in order.
TEST(PosixStreams, AShortWriteIsWrittenOn) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  std::string text;
  for (int i = 0; text.size() < 3 * 4096 + 100; ++i) text += std::to_string(i) + ' ';
  std::string arrived;
  std::thread reader([&] {
    char sink[1024];
    ssize_t count;
    while ((count = read(ends[0], sink, sizeof sink)) > 0) arrived.append(sink, static_cast<std::size_t>(count));
  });
  {
    Redirected out(STDOUT_FILENO, ends[1]);
    EXPECT_EQ(MakePosixStreams()->Write(text).kind, Kind::kDone);
  }  // the last writing end closes: the reader sees the end
  reader.join();
  close(ends[0]);
  EXPECT_EQ(arrived.size(), text.size());
  EXPECT_TRUE(arrived == text);
}

// A write to a pipe that is full waits in poll, says so before and after,
// and goes on with every byte once the pipe is read; the standard output's
// own descriptor stays blocking for whoever shares it.
TEST(PosixStreams, AWriteToAFullPipeWaitsInPollAndSaysSo) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const std::string page(4096, 'p');
  ASSERT_EQ(write(ends[1], page.data(), page.size()), 4096);  // full
  std::vector<bool> told;
  std::atomic<bool> waiting{false};
  {
    Redirected out(STDOUT_FILENO, ends[1]);
    const auto streams = MakePosixStreams([&](bool now) {
      told.push_back(now);
      waiting.store(now);
    });
    std::thread reader([&] {
      while (!waiting.load()) std::this_thread::yield();
      char sink[8192];
      std::size_t got = 0;
      while (got < 4096 + 5) {
        const ssize_t count = read(ends[0], sink, sizeof sink);
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
      }
    });
    EXPECT_EQ(streams->Write("hello").kind, Kind::kDone);
    reader.join();
    EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK, 0);
  }
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  close(ends[0]);
}

TEST(PosixStreams, ReadsByteByByteWaitsOnANonBlockingInputAndReportsFailures) {
  const auto streams = MakePosixStreams();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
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
