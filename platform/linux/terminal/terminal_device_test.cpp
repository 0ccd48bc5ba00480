#include "platform/linux/terminal/terminal_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tarvol::platform {
namespace {

using namespace std::chrono_literals;

std::string Bytes(const std::deque<std::uint8_t>& input) { return std::string(input.begin(), input.end()); }

// A pseudo-terminal: the device opens on the slave side, the test plays the
// terminal on the master side.
struct PtyPair {
  explicit PtyPair(int columns = 80, int rows = 25) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    tcgetattr(slave, &modes_at_start);
  }
  ~PtyPair() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  // Reads what the device wrote until `size` bytes have come, at most `limit`.
  std::string Read(std::size_t size, std::chrono::milliseconds limit = 5s) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < size && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t got = read(master, buffer, std::min(sizeof buffer, size - bytes.size()));
      if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Typed before the device opens: wait until the terminal's echo shows the
  // line discipline has the bytes.
  void TypeAhead(std::string_view bytes, std::size_t echo_size) {
    Type(bytes);
    EXPECT_EQ(Read(echo_size).size(), echo_size);
  }

  TerminalSetup Setup(std::string term = "xterm-256color", std::chrono::milliseconds timeout = 5s) {
    TerminalSetup setup;
    setup.input_fd = setup.output_fd = dup(slave);
    setup.term = std::move(term);
    setup.report_timeout = timeout;
    return setup;
  }

  int master = -1, slave = -1;
  termios modes_at_start{};
};

// What an xterm gets first: Alt to come as an ESC prefix, its own mode saved.
constexpr std::string_view kAltSendsEscape = "\x1b[?1036s\x1b[?1036h";

// Answers the cursor report once the question has come.
std::thread AnswerQuestion(PtyPair& pty, std::string answer) {
  return std::thread([&pty, answer] {
    EXPECT_EQ(pty.Read(4), "\x1b[6n");
    pty.Type(answer);
  });
}

// Opens the device on an xterm and takes what it sends first off the line.
std::unique_ptr<TerminalDevice> OpenOnXterm(PtyPair& pty) {
  auto device = OpenTerminalDevice(pty.Setup());
  EXPECT_EQ(pty.Read(kAltSendsEscape.size()), std::string(kAltSendsEscape));
  return device;
}

// What was drawn goes out before the device looks for input or waits for
// it, without a flush of its own: the screen shows it while the program
// waits for a key.
TEST(TerminalDevice, AReadSendsWhatWasDrawnFirst) {
  for (const auto timeout : {0ms, 20ms}) {
    PtyPair pty;
    auto device = OpenOnXterm(pty);
    device->MoveCursor(3, 1);
    device->WriteGlyph('h');
    device->WriteGlyph('i');
    pty.Type("k");
    ASSERT_TRUE(device->ReadInput(timeout));
    EXPECT_EQ(pty.Read(8), "\x1b[3;1Hhi") << timeout.count();
  }
}

// Keys typed before the start stay in the terminal's queue until they are
// read, one by one as the keyboard asks; the cursor is not asked for over
// them (its answer would come behind them). Once they are read, the answer
// is taken out of what comes.
TEST(TerminalDevice, LeavesTheTypeAheadQueuedAndTakesTheCursorReportOutOfTheInput) {
  PtyPair pty;
  pty.TypeAhead("ab\r", 4);  // the terminal's echo: a b CR LF
  auto device = OpenOnXterm(pty);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->StartCursor(), std::nullopt) << "keys wait: not asked";
  EXPECT_EQ(pty.Read(1, 20ms), "") << "nothing is asked";
  EXPECT_TRUE(device->Input().empty()) << "nothing is read before it is asked for";
  for (int key = 0; key < 3; ++key) EXPECT_TRUE(device->ReadInput(0ms, 1));
  EXPECT_EQ(Bytes(device->Input()), "ab\r") << "Enter typed ahead is a carriage return again";
  pty.Type("\n");
  EXPECT_TRUE(device->ReadInput(5s, 1));
  EXPECT_EQ(Bytes(device->Input()), "ab\r\n") << "a line feed typed in raw mode stays one";

  std::thread terminal = AnswerQuestion(pty, "c\x1b[7;12Rd");
  EXPECT_EQ(device->AskCursor(), (CellPosition{7, 12}));
  terminal.join();
  // Typed around the answer: put back into the terminal's queue where the
  // system lets the program, else kept; read in order either way.
  while (device->Input().size() < 6 && device->ReadInput(5s, 1)) {
  }
  EXPECT_EQ(Bytes(device->Input()), "ab\r\ncd");
  EXPECT_EQ(device->Columns(), 80);
  EXPECT_EQ(device->Rows(), 25);

  termios raw{};
  tcgetattr(pty.slave, &raw);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
}

// On the process's controlling terminal the question is asked over the keys
// typed ahead: they are read to find the answer behind them and put back
// into the terminal's queue, where the keyboard reads them, in order, as
// before. The device runs in a child that has the terminal as its own.
TEST(TerminalDevice, AsksOverTheTypeAheadAndPutsItBackOnItsOwnTerminal) {
  std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
  char allowed = '1';
  if ((setting >> allowed) && allowed == '0') GTEST_SKIP() << "the system lets no program put keys back";
  PtyPair pty;
  pty.TypeAhead("ab\r", 4);
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(result[0]);
    setsid();
    ioctl(pty.slave, TIOCSCTTY, 0);
    auto device = OpenTerminalDevice(pty.Setup());
    std::string report = "no device";
    if (device) {
      const std::optional<CellPosition> at = device->StartCursor();
      report = at ? std::to_string(at->row) + ";" + std::to_string(at->column) : "none";
      report += device->Input().empty() ? " put back " : " kept ";
      while (device->Input().size() < 3 && device->ReadInput(5s, 1)) {
      }
      report += Bytes(device->Input());
    }
    [[maybe_unused]] const ssize_t written = write(result[1], report.data(), report.size());
    _exit(0);
  }
  close(result[1]);
  EXPECT_EQ(pty.Read(kAltSendsEscape.size() + 4), std::string(kAltSendsEscape) + "\x1b[6n") << "asked over the keys";
  pty.Type("\x1b[7;12R");
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = read(result[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(got));
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(report, "7;12 put back ab\r") << "Enter typed ahead is a carriage return again";
}

TEST(TerminalDevice, AKeyLikeAReportTypedBeforeTheQuestionStaysALateAnswerGoes) {
  PtyPair pty;
  pty.TypeAhead("\x1b[1;2R", 7);  // Shift-F3 on some terminals; echoed as ^[[1;2R
  auto device = OpenTerminalDevice(pty.Setup("xterm", 30ms));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(pty.Read(kAltSendsEscape.size()), std::string(kAltSendsEscape));
  while (device->Input().size() < 6 && device->ReadInput(5s, 1)) {
  }
  EXPECT_EQ(device->StartCursor(), std::nullopt) << "no answer in time";
  EXPECT_EQ(pty.Read(4), "\x1b[6n");

  pty.Type("x\x1b[3;4Ry");
  while (device->Input().size() < 8 && device->ReadInput(5s)) {
  }
  EXPECT_EQ(Bytes(device->Input()), "\x1b[1;2Rxy") << "the late answer is taken out";
  EXPECT_EQ(device->StartCursor(), std::nullopt);

  pty.Type("\x1b[5;6R");  // a second one is a key again
  while (device->Input().size() < 14 && device->ReadInput(5s)) {
  }
  EXPECT_EQ(Bytes(device->Input()), "\x1b[1;2Rxy\x1b[5;6R");
}

TEST(TerminalDevice, AnAnswerSplitAcrossReadsIsStillTakenOut) {
  PtyPair pty;
  auto device = OpenTerminalDevice(pty.Setup("xterm", 30ms));
  ASSERT_NE(device, nullptr);
  std::thread terminal([&pty] {
    EXPECT_EQ(pty.Read(kAltSendsEscape.size() + 4), std::string(kAltSendsEscape) + "\x1b[6n");
    pty.Type("\x1b[1");
  });
  device->StartCursor();
  terminal.join();
  pty.Type("2;3Rk");
  while (device->Input().size() != 1 && device->ReadInput(5s)) {
  }
  EXPECT_EQ(Bytes(device->Input()), "k");
}

TEST(TerminalDevice, WaitsWakeOnInputBreaksAndHangUp) {
  PtyPair pty;
  auto device = OpenTerminalDevice(pty.Setup("dumb"));
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->ReadInput(10ms));
  EXPECT_TRUE(device->Input().empty());

  std::thread interrupt([&device] { device->NotifyBreak(); });
  EXPECT_TRUE(device->ReadInput(-1ms)) << "a break ends a wait without end";
  interrupt.join();
  EXPECT_TRUE(device->TakeBreak());
  EXPECT_FALSE(device->TakeBreak()) << "each break once";

  pty.Type("q");
  EXPECT_TRUE(device->ReadInput(-1ms));
  EXPECT_EQ(Bytes(device->Input()), "q");
  const auto arrived = device->LastInputTime();
  EXPECT_LE(arrived, std::chrono::steady_clock::now());
  device->DiscardInput();
  EXPECT_TRUE(device->Input().empty());

  close(pty.master);
  pty.master = -1;
  EXPECT_FALSE(device->ReadInput(-1ms)) << "the terminal hung up";
  EXPECT_FALSE(device->ReadInput(-1ms));
}

TEST(TerminalDevice, SendsOnlyWhatTheTerminalNeedsOncePerFlush) {
  PtyPair pty;
  auto device = OpenOnXterm(pty);
  ASSERT_NE(device, nullptr);

  device->TakeOverScreen(1, 24);
  device->MoveCursor(24, 1);
  device->LineFeed();         // the bottom row of the region: the region scrolls
  device->MoveCursor(24, 1);  // where it stands: nothing
  device->WriteGlyph('.');
  device->MoveCursor(24, 2);  // likewise
  device->WriteGlyph(1);      // a symbol whose width a terminal may see as two
  device->MoveCursor(24, 3);  // so the next move is sent in full
  device->WriteGlyph('x');
  device->MoveCursor(24, 1);  // column 1 of the same row: a carriage return
  device->EraseRow(5);
  device->SetCursorShape(CursorShape::kHidden);  // hidden already
  EXPECT_EQ(pty.Read(1, 20ms), "") << "nothing before the flush";
  device->Flush();
  const std::string expected = "\x1b[?25l\x1b[0m\x1b[?7l\x1b[1;24r\x1b[24;1H\n.☺\x1b[24;3Hx\r\x1b[5;1H\x1b[2K";
  EXPECT_EQ(pty.Read(expected.size()), expected);
}

TEST(TerminalDevice, RestoreGivesTheTerminalBackOnceAndReapplyTakesItAgain) {
  PtyPair pty;
  auto device = OpenOnXterm(pty);
  ASSERT_NE(device, nullptr);
  device->TakeOverScreen(1, 24);
  device->MoveCursor(3, 1);
  device->SetCursorShape(CursorShape::kInsert);
  device->SetRestoreCursor(3, 81);  // a full row: the cursor goes to its last column
  device->Flush();
  const std::string first = "\x1b[?25l\x1b[0m\x1b[?7l\x1b[1;24r\x1b[3;1H\x1b[1 q\x1b[?25h";
  EXPECT_EQ(pty.Read(first.size()), first);

  device->Restore();
  const std::string restore = "\x1b[r\x1b[?7h\x1b[0 q\x1b[?25h\x1b[3;80H\x1b[?1036r";
  EXPECT_EQ(pty.Read(restore.size()), restore);
  termios modes{};
  tcgetattr(pty.slave, &modes);
  EXPECT_EQ(modes.c_lflag, pty.modes_at_start.c_lflag);
  EXPECT_EQ(modes.c_iflag, pty.modes_at_start.c_iflag);
  EXPECT_EQ(modes.c_oflag, pty.modes_at_start.c_oflag);
  EXPECT_EQ(modes.c_cflag, pty.modes_at_start.c_cflag);
  EXPECT_EQ(std::memcmp(modes.c_cc, pty.modes_at_start.c_cc, sizeof modes.c_cc), 0);

  device->Restore();
  EXPECT_EQ(pty.Read(1, 20ms), "") << "a second restore does nothing";

  // The cursor stays where the shell left it until the program has asked
  // for it; a wait for a key puts it back where the program left it.
  device->Reapply();
  const std::string reapply = std::string(kAltSendsEscape) +
                              "\x1b[0m\x1b[?7l\x1b"
                              "7\x1b[1;24r\x1b"
                              "8\x1b[1 q\x1b[?25h";
  EXPECT_EQ(pty.Read(reapply.size()), reapply);
  tcgetattr(pty.slave, &modes);
  EXPECT_EQ(modes.c_lflag & ICANON, 0u);
  std::thread typist([&pty] {
    EXPECT_EQ(pty.Read(6), "\x1b[3;1H");
    pty.Type("k");
  });
  EXPECT_TRUE(device->ReadInput(-1ms));
  typist.join();
  EXPECT_EQ(Bytes(device->Input()), "k");
  EXPECT_FALSE(device->TakeContinued()) << "taken by the wait";
}

// xterm sends Alt with a key by setting the key's eighth bit, which cannot be
// told from a typed accented letter; while the program runs it is to send an
// ESC before the key instead, and the restore gives it back its own mode. No
// other terminal gets these sequences.
TEST(TerminalDevice, AnXtermSendsAltAsAnEscapePrefixWhileTheProgramRuns) {
  struct Case {
    const char* term;
    bool alt_mode;
  };
  const Case cases[] = {{"xterm-256color", true}, {"xterm", true},   {"linux", false},
                        {"tmux-256color", false}, {"screen", false}, {"rxvt-unicode", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    PtyPair pty;
    auto device = OpenTerminalDevice(pty.Setup(c.term));
    ASSERT_NE(device, nullptr);
    const std::string first = c.alt_mode ? std::string(kAltSendsEscape) : "";
    EXPECT_EQ(pty.Read(first.size() + 1, 20ms), first);
    device->Restore();  // nothing drawn: only the Alt mode to give back
    const std::string back = c.alt_mode ? "\x1b[?1036r" : "";
    EXPECT_EQ(pty.Read(back.size() + 1, 20ms), back);
  }
}

TEST(TerminalDevice, TheLinuxConsoleGetsItsOwnCursorShapes) {
  PtyPair pty;
  auto device = OpenTerminalDevice(pty.Setup("linux"));
  ASSERT_NE(device, nullptr);
  device->TakeOverScreen(1, 24);
  device->SetCursorShape(CursorShape::kOverwrite);
  device->SetCursorShape(CursorShape::kInsert);
  device->SetCursorShape(CursorShape::kStart);
  device->SetRestoreCursor(3, 1);
  device->Flush();
  device->Restore();
  const std::string expected =
      "\x1b[?25l\x1b[0m\x1b[?7l\x1b[1;24r\x1b[?2c\x1b[?25h\x1b[?4c\x1b[?0c"
      "\x1b[r\x1b[?7h\x1b[?0c\x1b[?25h\x1b[3;1H";
  EXPECT_EQ(pty.Read(expected.size()), expected);
}

TEST(TerminalDevice, AResizeSendsTheRegionAndTheCursorAgain) {
  PtyPair pty;
  auto device = OpenOnXterm(pty);
  ASSERT_NE(device, nullptr);
  device->TakeOverScreen(1, 24);
  device->MoveCursor(20, 5);
  device->Flush();
  const std::string first = "\x1b[?25l\x1b[0m\x1b[?7l\x1b[1;24r\x1b[20;5H";
  EXPECT_EQ(pty.Read(first.size()), first);

  winsize smaller{};
  smaller.ws_col = 80;
  smaller.ws_row = 12;
  ioctl(pty.master, TIOCSWINSZ, &smaller);
  device->NotifyResize();
  device->WriteGlyph('z');
  device->Flush();
  const std::string again = "\x1b[1;11r\x1b[11;5Hz";  // the new bottom row stays out
  EXPECT_EQ(pty.Read(again.size()), again);
  EXPECT_EQ(device->Rows(), 12);
  ASSERT_TRUE(device->TakeNewSize().has_value());
  EXPECT_FALSE(device->TakeNewSize().has_value()) << "once per resize";
}

TEST(TerminalDevice, SizeFromTheTerminal) {
  {
    PtyPair unknown(0, 0);
    auto device = OpenTerminalDevice(unknown.Setup("dumb"));
    EXPECT_EQ(device->Columns(), 80);
    EXPECT_EQ(device->Rows(), 25);
  }
  {
    PtyPair wide(300, 1);
    auto device = OpenTerminalDevice(wide.Setup("dumb"));
    EXPECT_EQ(device->Columns(), 255);
    EXPECT_EQ(device->Rows(), 2);
  }
}

TEST(TerminalDevice, GlyphsInTheLocalesCharacterSet) {
  struct Case {
    const char* codeset;
    std::uint8_t code;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-8", 0x82, "é"},          {"UTF-8", 0x00, " "},          {"UTF-8", 0x1B, "←"},
      {"ISO-8859-1", 0x82, "\xE9"},  {"ISO-8859-1", 0x01, "?"},     {"ISO-8859-1", 0xB0, "?"},
      {"ISO-8859-1", 0x00, " "},     {"ISO-8859-1", 0x9B, "\xA2"},  {"ISO-8859-1", 'A', "A"},
      {"ANSI_X3.4-1968", 0x82, "?"}, {"ANSI_X3.4-1968", 0x7F, "?"}, {"ANSI_X3.4-1968", '~', "~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " code " + std::to_string(c.code));
    PtyPair pty;
    TerminalSetup setup = pty.Setup("dumb");
    setup.codeset = c.codeset;
    auto device = OpenTerminalDevice(setup);
    device->WriteGlyph(c.code);
    device->WriteGlyph('|');
    device->Flush();
    EXPECT_EQ(pty.Read(c.bytes.size() + 1), c.bytes + "|");
  }
}

TEST(TerminalDevice, ADumbTerminalIsAskedNothingAndGetsNoSequences) {
  PtyPair pty;
  auto device = OpenTerminalDevice(pty.Setup("dumb"));
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->Dumb());
  EXPECT_EQ(device->StartCursor(), std::nullopt);
  device->TakeOverScreen(1, 24);
  device->MoveCursor(3, 4);
  device->EraseRow(2);
  device->SetCursorShape(CursorShape::kInsert);
  device->WriteGlyph('a');
  device->CarriageReturn();
  device->LineFeed();
  device->Bell();
  device->Flush();
  EXPECT_EQ(pty.Read(4), "a\r\n\a");
  device->Restore();
  device->WriteGlyph('!');
  device->Flush();
  EXPECT_EQ(pty.Read(1), "!") << "the restore wrote nothing";
}

TEST(TerminalDevice, NotATerminalGivesNoDevice) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  TerminalSetup setup;
  setup.input_fd = pipe_ends[0];
  setup.output_fd = pipe_ends[1];
  EXPECT_EQ(OpenTerminalDevice(setup), nullptr);
}

}  // namespace
}  // namespace tarvol::platform
