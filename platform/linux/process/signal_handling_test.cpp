#include "platform/linux/process/signal_handling.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace tarvol::platform {
namespace {

using std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);

// Reports each action as one letter on a pipe: G the terminal given back,
// T taken again, R a resize, B a break.
class ReportingTarget final : public SignalTarget {
 public:
  explicit ReportingTarget(int fd) : fd_(fd) {}
  void GiveBackTerminal() override { Report('G'); }
  void TakeTerminalAgain() override { Report('T'); }
  void NoteResize() override { Report('R'); }
  void NoteBreak() override { Report('B'); }
  bool BreakEndsProgram() override { return break_ends.load(); }

  std::atomic<bool> break_ends{false};

 private:
  void Report(char letter) { [[maybe_unused]] const ssize_t written = write(fd_, &letter, 1); }
  int fd_;
};

// A child process with the signal handling installed over a ReportingTarget.
// It says 'S' once it is ready, then runs until the test lets it go, and
// exits 0.
class Child {
 public:
  enum class Group { kOwn, kOwnSession };

  explicit Child(Group group = Group::kOwn, int ignored_signal = 0) {
    int reports[2], control[2];
    if (pipe(reports) != 0 || pipe(control) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(reports[0]);
      close(control[1]);
      // A group of its own, so that a stop is never dropped because the
      // test's own group is orphaned; a session of its own makes it orphaned.
      if (group == Group::kOwnSession)
        setsid();
      else
        setpgid(0, 0);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (ignored_signal != 0) std::signal(ignored_signal, SIG_IGN);
      ReportingTarget target(reports[1]);
      SignalHandling handling(target);
      const char ready = 'S';
      [[maybe_unused]] const ssize_t written = write(reports[1], &ready, 1);
      char byte;
      for (;;) {
        const ssize_t got = read(control[0], &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
        if (got == 1 && byte == 'A') std::abort();
        if (got == 1 && byte == 'W') {  // a write waits from now on: a break ends the program
          target.break_ends.store(true);
          [[maybe_unused]] const ssize_t acked = write(reports[1], "w", 1);
        }
        if (got == 1 && byte == 'K') {  // the end: the handlers kept, the target let go
          handling.KeepUntilExit();
          [[maybe_unused]] const ssize_t acked = write(reports[1], "k", 1);
        }
        if (got == 1 && byte == 'F') {  // a write to a page that allows none
          void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          *static_cast<volatile int*>(page) = 0;
        }
      }
      _exit(0);
    }
    close(reports[1]);
    close(control[0]);
    reports_ = reports[0];
    control_ = control[1];
  }

  ~Child() {
    LetGo();
    close(reports_);
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void Send(int signal) { kill(pid_, signal); }
  // Makes the child abort ('A'), fault on a page it may not write ('F'),
  // wait in a write ('W') or reach its end ('K').
  void Ask(char what) { [[maybe_unused]] const ssize_t written = write(control_, &what, 1); }
  void LetGo() {
    if (control_ >= 0) close(control_);
    control_ = -1;
  }

  // Up to `count` letters of the child's reports, waiting at most kPatience.
  std::string Reports(std::size_t count) {
    std::string letters;
    const auto deadline = steady_clock::now() + kPatience;
    while (letters.size() < count && steady_clock::now() < deadline) {
      pollfd readable{reports_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
      if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char letter;
      const ssize_t got = read(reports_, &letter, 1);
      if (got == 0) break;
      if (got == 1) letters += letter;
    }
    return letters;
  }

  // The child's status once it changes as `options` ask (0: it ends), or
  // nothing if it does not within kPatience.
  std::optional<int> Wait(int options = 0) {
    const auto deadline = steady_clock::now() + kPatience;
    while (steady_clock::now() < deadline) {
      int status = 0;
      const pid_t changed = waitpid(pid_, &status, options | WNOHANG);
      if (changed == pid_) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int reports_ = -1, control_ = -1;
  bool reaped_ = false;
};

TEST(SignalHandling, EndingSignalsGiveTheTerminalBackThenEndWithStatusZero) {
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    Child child;
    ASSERT_EQ(child.Reports(1), "S");
    child.Send(signal);
    EXPECT_EQ(child.Reports(2), "G") << strsignal(signal);
    const std::optional<int> status = child.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << strsignal(signal);
  }
}

// A crash still gives the terminal back, then ends the process as it would
// have ended without the handling (under the sanitizers, their report).
TEST(SignalHandling, AFaultGivesTheTerminalBackAndStillEndsTheProcess) {
  for (char what : {'A', 'F'}) {
    Child child;
    ASSERT_EQ(child.Reports(1), "S");
    child.Ask(what);
    EXPECT_EQ(child.Reports(2), "G") << what;
    const std::optional<int> status = child.Wait();
    ASSERT_TRUE(status.has_value()) << what;
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << what;
  }
}

TEST(SignalHandling, StopGivesTheTerminalBackAndContinueTakesItAgainEachTime) {
  Child child;
  ASSERT_EQ(child.Reports(1), "S");
  for (int round = 0; round < 2; ++round) {
    child.Send(SIGTSTP);
    EXPECT_EQ(child.Reports(1), "G");
    const std::optional<int> stopped = child.Wait(WUNTRACED);
    ASSERT_TRUE(stopped.has_value());
    ASSERT_TRUE(WIFSTOPPED(*stopped));
    EXPECT_EQ(WSTOPSIG(*stopped), SIGTSTP);
    child.Send(SIGCONT);
    EXPECT_EQ(child.Reports(1), "T");
  }
  child.LetGo();
  const std::optional<int> status = child.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(SignalHandling, StopThatTheSystemDropsTakesTheTerminalAgainAtOnce) {
  Child child(Child::Group::kOwnSession);  // an orphaned group: the system drops stops
  ASSERT_EQ(child.Reports(1), "S");
  child.Send(SIGTSTP);
  EXPECT_EQ(child.Reports(2), "GT");
  child.LetGo();
  const std::optional<int> status = child.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(SignalHandling, ResizeBreakAndClosedPipesLeaveTheProgramRunning) {
  Child child;
  ASSERT_EQ(child.Reports(1), "S");
  child.Send(SIGWINCH);
  EXPECT_EQ(child.Reports(1), "R");
  child.Send(SIGINT);
  EXPECT_EQ(child.Reports(1), "B");
  child.Send(SIGPIPE);
  child.Send(SIGINT);
  EXPECT_EQ(child.Reports(1), "B");
  child.LetGo();
  const std::optional<int> status = child.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(SignalHandling, SignalIgnoredAtTheStartStaysIgnored) {
  Child child(Child::Group::kOwn, SIGHUP);  // as under nohup
  ASSERT_EQ(child.Reports(1), "S");
  child.Send(SIGHUP);
  child.Send(SIGWINCH);  // answered only by a child that SIGHUP left running
  EXPECT_EQ(child.Reports(1), "R");
  child.LetGo();
  const std::optional<int> status = child.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(child.Reports(1), "");  // the terminal was never given back by SIGHUP
}

// In the test's own process: a target that only counts.
class CountingTarget final : public SignalTarget {
 public:
  void GiveBackTerminal() override {}
  void TakeTerminalAgain() override {}
  void NoteResize() override { resizes = resizes + 1; }
  void NoteBreak() override {}
  volatile sig_atomic_t resizes = 0;
};

TEST(SignalHandling, ReleasePutsBackTheDispositionsFound) {
  struct sigaction found_interrupt {
  }, found_pipe{};
  sigaction(SIGINT, nullptr, &found_interrupt);
  sigaction(SIGPIPE, nullptr, &found_pipe);
  CountingTarget target;
  {
    SignalHandling handling(target);
    EXPECT_THROW(SignalHandling second(target), std::logic_error);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    handling.Release();
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, found_interrupt.sa_handler);
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, found_pipe.sa_handler);
  }
  SignalHandling after_release(target);  // the one place is free again
}

TEST(SignalHandling, HeldSignalsTakeEffectWhenLetGo) {
  CountingTarget target;
  SignalHandling handling(target);
  {
    const HeldSignals held;
    raise(SIGWINCH);
    EXPECT_EQ(target.resizes, 0);
  }
  EXPECT_EQ(target.resizes, 1);
}

// A break that the program cannot act on (its thread waits in a write) ends
// it in an orderly way, the terminal given back.
TEST(SignalHandling, ABreakWhileAWriteWaitsEndsWithStatusZero) {
  Child child;
  ASSERT_EQ(child.Reports(1), "S");
  child.Ask('W');
  ASSERT_EQ(child.Reports(1), "w");
  child.Send(SIGINT);
  const std::optional<int> status = child.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(child.Reports(2), "G");
}

// After the end let go of the target, the handlers stay: an ending signal
// still ends the process with status 0, one of the others takes its own
// course, and nothing is given back twice.
TEST(SignalHandling, KeptUntilExitTheHandlersStillEndTheProcessAsTheProgramsEnd) {
  const struct {
    int signal;
    bool exits_zero;
  } cases[] = {{SIGTERM, true}, {SIGHUP, true}, {SIGUSR1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    Child child;
    ASSERT_EQ(child.Reports(1), "S");
    child.Ask('K');
    ASSERT_EQ(child.Reports(1), "k");
    child.Send(c.signal);
    const std::optional<int> status = child.Wait();
    ASSERT_TRUE(status.has_value());
    if (c.exits_zero) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
    }
    EXPECT_EQ(child.Reports(1), "") << "no target any more";
  }
}

}  // namespace
}  // namespace tarvol::platform
