#include "platform/linux/terminal/terminal_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// Whether the thread sanitizer runs the test (clang says so by a feature,
// g++ by a macro).
#if defined(__SANITIZE_THREAD__)
#define TARVOL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVOL_THREAD_SANITIZER 1
#endif
#endif

namespace tarvol::platform {
namespace {

struct Pty {
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    tcgetattr(slave, &found);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  termios Modes() const {
    termios modes{};
    tcgetattr(slave, &modes);
    return modes;
  }
  int master = -1, slave = -1;
  termios found{};
};

// Raw mode from the modes found; the terminal's signal keys on and off while
// the keys are not read; the found modes back on restore, once.
TEST(TerminalHandover, RawModeSignalKeysAndTheModesGivenBack) {
  Pty pty;
  int out[2];
  ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
  {
    TerminalHandover handover(pty.slave, out[1]);
    ASSERT_TRUE(handover.TakeRawMode(/*terminal_signals=*/false));
    EXPECT_EQ(pty.Modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
    handover.SetTerminalSignals(true);
    EXPECT_EQ(pty.Modes().c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ISIG));
    EXPECT_EQ(pty.Modes().c_cc[VINTR], pty.found.c_cc[VINTR]);

    handover.Publish("back", "again");
    handover.Restore();
    handover.Restore();
    EXPECT_EQ(pty.Modes().c_lflag, pty.found.c_lflag);
    handover.Reapply();
    EXPECT_EQ(pty.Modes().c_lflag & (ICANON | ISIG), static_cast<tcflag_t>(ISIG)) << "raw, the signal keys still on";
    char bytes[64] = {};
    EXPECT_EQ(read(out[0], bytes, sizeof bytes), 9);
    EXPECT_EQ(std::string(bytes), "backagain");
  }
  close(out[0]);
  close(out[1]);
}

// A continue that no stop came before (SIGCONT sent to a running program)
// finds the terminal still taken: nothing is written, nothing is taken again.
TEST(TerminalHandover, AContinueWithoutAStopLeavesTheTerminalAsItIs) {
  Pty pty;
  int out[2];
  ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
  {
    TerminalHandover handover(pty.slave, out[1]);
    ASSERT_TRUE(handover.TakeRawMode(/*terminal_signals=*/false));
    handover.Publish("back", "again");
    EXPECT_FALSE(handover.Reapply());
    EXPECT_FALSE(handover.Reapply());
    handover.Restore();
    EXPECT_TRUE(handover.Reapply()) << "after a stop's restore";
    EXPECT_FALSE(handover.Reapply()) << "a second continue";
    char bytes[64] = {};
    EXPECT_EQ(read(out[0], bytes, sizeof bytes), 9);
    EXPECT_EQ(std::string(bytes), "backagain");
  }
  close(out[0]);
  close(out[1]);
}

// A restore from another thread (a fault there) while the program's thread
// publishes new texts: every restore writes one published text whole.
TEST(TerminalHandover, ARestoreAlwaysWritesOneWholePublishedText) {
  Pty pty;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string first(120, 'a'), second(120, 'b');
  std::string written;
  std::thread reader([&] {
    char bytes[4096];
    ssize_t got;
    while ((got = read(out[0], bytes, sizeof bytes)) > 0) written.append(bytes, static_cast<std::size_t>(got));
  });
  {
    TerminalHandover handover(pty.slave, out[1]);
    handover.Publish(first, "");
    std::atomic<bool> done{false};
    std::thread restorer([&] {
      for (int i = 0; i < 2000; ++i) {
        handover.Restore();
        handover.Reapply();
      }
      done.store(true);
    });
    for (int i = 0; !done.load(); ++i) handover.Publish(i % 2 == 0 ? second : first, "");
    restorer.join();
  }
  close(out[1]);
  reader.join();
  close(out[0]);
  ASSERT_EQ(written.size(), 2000 * first.size());
  for (std::size_t at = 0; at < written.size(); at += first.size()) {
    const std::string piece = written.substr(at, first.size());
    ASSERT_TRUE(piece == first || piece == second) << "torn at " << at;
  }
}

// What the terminal's other side received within `limit` of quiet.
std::string Received(int master, std::chrono::milliseconds limit) {
  std::string received;
  pollfd ready{master, POLLIN, 0};
  while (poll(&ready, 1, static_cast<int>(limit.count())) == 1) {
    char bytes[256];
    const ssize_t got = read(master, bytes, sizeof bytes);
    if (got <= 0) break;
    received.append(bytes, static_cast<std::size_t>(got));
  }
  return received;
}

// A terminal that holds its output (XOFF): a restore with a limit gives the
// modes back at once and drops the text once the terminal has taken nothing
// for that long.
TEST(TerminalHandover, ARestoreOnAHeldTerminalGivesTheModesBackAndDropsTheText) {
  Pty pty;
  TerminalHandover handover(pty.slave, pty.slave);
  ASSERT_TRUE(handover.TakeRawMode(/*terminal_signals=*/false));
  handover.Publish("back", "again");
  ASSERT_EQ(tcflow(pty.slave, TCOOFF), 0);
  handover.Restore(20);
  EXPECT_EQ(pty.Modes().c_lflag, pty.found.c_lflag);
  ASSERT_EQ(tcflow(pty.slave, TCOON), 0);
  EXPECT_EQ(Received(pty.master, std::chrono::milliseconds(50)), "");
  handover.Restore(20);
  EXPECT_EQ(Received(pty.master, std::chrono::milliseconds(50)), "") << "done once, though without its text";
}

TerminalHandover* interrupting_handover = nullptr;
std::atomic<bool> stop_and_continue_done{false};

// A stop and a continue, as their handlers do them.
void StopAndContinue(int) {
  interrupting_handover->Restore(20);
  interrupting_handover->Reapply(20);
  stop_and_continue_done.store(true);
}

std::string WaitChannel(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/wchan");
  std::string channel;
  std::getline(file, channel);
  return channel;
}

// The end's restore waits on a held terminal; a stop and a continue come
// through it (their handlers on the same thread) and take the terminal
// again: once the output goes on, the restore does all of it once more, and
// the terminal ends up given back.
TEST(TerminalHandover, ARestoreThatAStopAndAContinueCameThroughStartsOver) {
#if defined(TARVOL_THREAD_SANITIZER)
  // The thread sanitizer holds a signal's handler back until the thread's
  // next call into the library, so the handler cannot run inside the
  // blocked write this case is about; the other builds run it.
  GTEST_SKIP() << "a handler cannot interrupt a write under the thread sanitizer";
#endif
  Pty pty;
  TerminalHandover handover(pty.slave, pty.slave);
  ASSERT_TRUE(handover.TakeRawMode(/*terminal_signals=*/false));
  handover.Publish("back", "again");
  interrupting_handover = &handover;
  stop_and_continue_done.store(false);
  struct sigaction action {
  }, found{};
  action.sa_handler = StopAndContinue;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &found), 0);
  ASSERT_EQ(tcflow(pty.slave, TCOOFF), 0);

  const pthread_t program = pthread_self();
  const pid_t program_id = gettid();
  std::thread other([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto writing = [&] { return WaitChannel(program_id) == "wait_woken"; };
    while (!writing() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    pthread_kill(program, SIGUSR2);
    while (!stop_and_continue_done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    while (!writing() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    tcflow(pty.slave, TCOON);
  });
  handover.Restore();
  other.join();
  sigaction(SIGUSR2, &found, nullptr);
  EXPECT_TRUE(stop_and_continue_done.load());
  EXPECT_EQ(pty.Modes().c_lflag, pty.found.c_lflag) << "left raw";
  EXPECT_EQ(Received(pty.master, std::chrono::milliseconds(50)), "backback");
}

// The end's give-back writes its restore in two parts, all but the cursor's
// move and then the move; once given back for good, no continue takes the
// terminal again.
TEST(TerminalHandover, TheEndWritesItsRestoreInTwoPartsForGood) {
  Pty pty;
  TerminalHandover handover(pty.slave, pty.slave);
  ASSERT_TRUE(handover.TakeRawMode(/*terminal_signals=*/false));
  handover.Publish("back", "again", "in place", "<cursor>");
  handover.RestoreForGood();
  EXPECT_EQ(pty.Modes().c_lflag, pty.found.c_lflag) << "left raw";
  EXPECT_FALSE(handover.Reapply(20));
  handover.Restore(20);
  EXPECT_EQ(Received(pty.master, std::chrono::milliseconds(50)), "in place<cursor>");
}

// The end's give-back waits on a held terminal; a stop and a continue come
// through it (the stop's handler gives the modes back and drops its text on
// the held terminal): once the output goes on, the end writes all but the
// cursor's move, which would take the cursor back over what the shell wrote
// while the program was stopped.
TEST(TerminalHandover, AnEndThatAStopCameThroughLeavesTheCursorWhereItStands) {
#if defined(TARVOL_THREAD_SANITIZER)
  GTEST_SKIP() << "a handler cannot interrupt a write under the thread sanitizer";
#endif
  Pty pty;
  TerminalHandover handover(pty.slave, pty.slave);
  ASSERT_TRUE(handover.TakeRawMode(/*terminal_signals=*/false));
  handover.Publish("back", "again", "in place", "<cursor>");
  interrupting_handover = &handover;
  stop_and_continue_done.store(false);
  struct sigaction action {
  }, found{};
  action.sa_handler = StopAndContinue;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &found), 0);
  ASSERT_EQ(tcflow(pty.slave, TCOOFF), 0);

  const pthread_t program = pthread_self();
  const pid_t program_id = gettid();
  std::thread other([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto writing = [&] { return WaitChannel(program_id) == "wait_woken"; };
    while (!writing() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    pthread_kill(program, SIGUSR2);
    while (!stop_and_continue_done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    while (!writing() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    tcflow(pty.slave, TCOON);
  });
  handover.RestoreForGood();
  other.join();
  sigaction(SIGUSR2, &found, nullptr);
  EXPECT_TRUE(stop_and_continue_done.load());
  EXPECT_EQ(pty.Modes().c_lflag, pty.found.c_lflag) << "left raw";
  EXPECT_EQ(Received(pty.master, std::chrono::milliseconds(50)), "in place");
}

}  // namespace
}  // namespace tarvol::platform
