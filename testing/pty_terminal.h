#pragma once
// PtyTerminal: runs a program in a pseudo-terminal with libvterm playing the
// terminal, for end-to-end tests of the real binaries.
//
//   PtyTerminal terminal({probe, "dots:85"}, {.columns = 80, .rows = 25,
//                        .screen = {"first row", "second row"}});
//   ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return t.Row(2).size() == 5; }));
//   terminal.Type("x");
//   ASSERT_EQ(terminal.WaitForExit(), 0);
//   EXPECT_EQ(terminal.Row(25), "...");
//
// The terminal is an xterm-like libvterm 0.1.4 screen with UTF-8 on. It
// answers the program's queries (the cursor report ESC[6n among them) as a
// real terminal would, unless told not to. A thread reads the program's
// output as it comes, so that answers are never late; every accessor shows
// the screen as of the last byte read. Rows and columns count from 1.
//
// The program starts as a shell starts a job in the foreground: every
// signal at its default action and none held, and no core files.
//
// Waits are always bounded: each returns when its condition holds, or with
// a failure once its limit has passed. Nothing here sleeps for a fixed time.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvol::testing {

inline constexpr std::chrono::milliseconds kDefaultWait{10'000};

struct PtyOptions {
  int columns = 80;
  int rows = 25;
  // What the screen shows before the program starts, one text per row from
  // row 1 (UTF-8); the rest is blank.
  std::vector<std::string> screen{};
  // Where the cursor stands when the program starts. 0: column 1 of the row
  // below the last one of `screen` (row 1 without a screen).
  int cursor_row = 0;
  int cursor_column = 0;
  // Bytes typed before the program starts: they wait in the terminal's
  // queue (and are echoed, the terminal being in its usual mode then).
  std::string type_ahead{};
  // Whether the terminal answers the program's queries, ESC[6n included.
  bool answer_queries = true;
  // Changes to the program's environment: "NAME=value" sets, "NAME" unsets.
  // Before them the environment is made hermetic (ChildEnvironment), and
  // TERM=xterm-256color and LC_ALL=C.UTF-8 are set.
  std::vector<std::string> environment{};
  // Standard input / output from / to a file instead of the terminal;
  // output is created or truncated. The terminal stays the controlling one.
  std::string stdin_path{};
  std::string stdout_path{};
  // Standard output into a pipe whose reading end is closed before the
  // program starts: every write to it fails (EPIPE).
  bool stdout_to_closed_pipe = false;
  // The program runs as a shell runs a foreground job: in a process group of
  // its own, under a session leader that waits for it and passes its status
  // on. Only then does a stop signal really stop it (the system drops stop
  // signals for a process group that no shell looks after). Signal() and the
  // process queries reach the program itself.
  bool job_control = false;
  // The program runs in a session of its own, the terminal not its
  // controlling one: a hang-up then sends it no signal (as after setsid).
  bool no_controlling_terminal = false;
  // A shell holds the terminal beside the program and reads, once the
  // program has ended, whatever it left unread in the terminal's input
  // queue (LeftForTheShell).
  bool shell_after = false;
};

struct CursorState {
  int row = 0, column = 0;
  bool visible = true;
  int shape = 1;  // 1 block, 2 underline, 3 bar, as libvterm reports it
  bool blink = true;
};

class PtyTerminal {
 public:
  // Starts `command` (a path and its arguments). Throws std::runtime_error
  // when the pseudo-terminal or the process cannot be made.
  explicit PtyTerminal(std::vector<std::string> command, PtyOptions options = {});
  // Kills the program if it still runs.
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // --- acting as the user ---
  // Bytes as the keyboard sends them: "42\r", "\x1b[A" (Up), "\x03" (Ctrl-C).
  void Type(std::string_view bytes);
  // A signal to the program (SIGINT stands for Ctrl-Break). The program
  // starts as a job in the foreground: every signal at its default, none
  // held, whatever the test runner inherited.
  void Signal(int signal);
  // Resizes the terminal; the program gets SIGWINCH.
  void Resize(int columns, int rows);
  // The terminal goes away (its window closed): the master side is closed.
  // A program whose controlling terminal it is gets SIGHUP; every other
  // finds its reads and writes failing.
  void HangUp();
  // Bytes written to the terminal by someone else (the shell, after the
  // program): they go to the emulator only, so that a test can try out the
  // modes the program left behind (autowrap, the scrolling region).
  void Display(std::string_view bytes);
  // The terminal holds the program's output, as after XOFF (tcflow TCOOFF
  // on the program's side): its writes wait until ResumeOutput.
  void SuspendOutput();
  void ResumeOutput();

  // --- reading the screen ---
  // Row `row` as UTF-8, trailing blanks cut off.
  std::string Row(int row) const;
  // One cell's character (a blank cell gives U' ').
  char32_t Cell(int row, int column) const;
  // Every row, numbered, for failure messages.
  std::string Dump() const;
  CursorState Cursor() const;
  int Bells() const;
  // Rows that scrolled off the top of the display, oldest first.
  std::vector<std::string> ScrolledOff() const;
  // Every byte the program wrote to the terminal, in order.
  std::string Output() const;
  int Columns() const;
  int Rows() const;

  // --- the terminal's modes and the program's process ---
  // The terminal's modes now (on Linux the master side reports the modes of
  // the program's side), and as they were just before the program started.
  termios Modes() const;
  const termios& FoundModes() const { return found_modes_; }
  // The program's process state as /proc shows it ('S' asleep, 'T' stopped,
  // 'R' running...), 0 once it has gone.
  char ProcessState() const;
  // Where in the kernel the program's main thread sleeps (/proc wchan, for
  // instance "poll_schedule_timeout" while it waits in poll), "" when it runs
  // or has gone.
  std::string WaitChannel() const;
  // With PtyOptions::shell_after, once WaitForExit has returned: the bytes
  // the program left unread in the terminal's input queue, as the shell
  // reads them next (its Enter a line feed, the terminal's translation being
  // back in force).
  std::string LeftForTheShell() const;

  // --- waiting ---
  // Until `condition` holds (it is tried again after every output), at most
  // `limit`. Returns whether it held.
  bool WaitFor(const std::function<bool(const PtyTerminal&)>& condition,
               std::chrono::milliseconds limit = kDefaultWait);
  // For conditions that no output announces (the process state, the
  // terminal's modes): tried every few milliseconds, at most `limit`, and no
  // longer once the program has ended. Returns whether it held.
  bool WaitForState(const std::function<bool(const PtyTerminal&)>& condition,
                    std::chrono::milliseconds limit = kDefaultWait);
  // Until Row(row) equals `text`.
  bool WaitForRow(int row, std::string_view text, std::chrono::milliseconds limit = kDefaultWait);
  // Until the output contains `bytes`.
  bool WaitForOutput(std::string_view bytes, std::chrono::milliseconds limit = kDefaultWait);
  // Until the program has ended and all its output is on the screen. Its exit
  // code, 128 + the signal's number when a signal ended it, or nothing when
  // it still runs after `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit = kDefaultWait);

 private:
  struct Emulator;
  void Pump();
  void TakeWhatIsLeft();  // under mutex_
  bool Finished() const;

  PtyOptions options_;
  pid_t child_ = -1;
  pid_t program_ = -1;  // the program itself: child_, or its job under job_control
  termios found_modes_{};
  int master_ = -1;
  int wake_[2] = {-1, -1};
  int child_fd_ = -1;  // pidfd of the program, where the kernel has them
  int shell_fd_ = -1;  // the shell's hold on the program's side (shell_after)
  std::string left_for_shell_;
  std::unique_ptr<Emulator> emulator_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> exit_status_;
  bool output_closed_ = false;
  std::thread pump_;
};

// Which groups of terminal modes differ between `now` and `found` (" input
// modes", " local modes"...), "" when none do.
std::string ModesDifference(const termios& now, const termios& found);

// A run with no controlling terminal at all: a new session, standard input
// from `input`, standard output and error collected.
struct DetachedRun {
  std::optional<int> exit_status;  // as WaitForExit; nothing: killed after the limit
  std::string output;
  std::string errors;
};
DetachedRun RunWithoutTerminal(const std::vector<std::string>& command, std::string_view input,
                               const std::vector<std::string>& environment = {},
                               std::chrono::milliseconds limit = kDefaultWait);

}  // namespace tarvol::testing
