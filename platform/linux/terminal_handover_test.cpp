/*
 * Drives a terminal handover on a pseudo-terminal, with a pipe as its output so that the restore
 * and reapply texts can be read back byte by byte. The first test follows the slave's modes
 * through raw mode, restore and reapply on one thread; the second races restores against
 * publishing and checks the collected bytes. In both, the handover lives in an inner scope and is
 * gone before the pipe is closed.
 */
#include "platform/linux/terminal_handover.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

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
  // Non-blocking, so that the read below fails instead of hanging when nothing was written.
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
    // "back" (4) and "again" (5) make 9; a second restore that wrote again would make it 13.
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
  // The restores write 2000 * 120 = 240000 bytes, more than a pipe holds by default; without a
  // concurrent reader the restorer would block and never set done.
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
        // Makes the next Restore write again; its own text is empty and adds no bytes.
        handover.Reapply();
      }
      done.store(true);
    });
    for (int i = 0; !done.load(); ++i) handover.Publish(i % 2 == 0 ? second : first, "");
    restorer.join();
  }
  // The reader's loop ends only at end of file, so the write end closes before the join.
  close(out[1]);
  reader.join();
  close(out[0]);
  ASSERT_EQ(written.size(), 2000 * first.size());
  for (std::size_t at = 0; at < written.size(); at += first.size()) {
    const std::string piece = written.substr(at, first.size());
    ASSERT_TRUE(piece == first || piece == second) << "torn at " << at;
  }
}

}  // namespace
}  // namespace tarvol::platform
