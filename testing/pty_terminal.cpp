/*
 * Runs a program on a pseudo-terminal and keeps, through libvterm, the screen a user would see, so
 * that tests can type, wait and look. The constructor forks the child but holds it at a pipe until
 * any type-ahead is in place; then the pump thread becomes the one reader of the master side,
 * feeds the emulator, records the program's end and wakes the waiters. State shared with that
 * thread is guarded by mutex_, and wait conditions run without the lock because the accessors take
 * it themselves. RunWithoutTerminal stands apart: it drives a child over three pipes on the
 * calling thread.
 */
#include "testing/pty_terminal.h"

#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>


namespace tarvol::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Each continuation byte carries six bits under the mark 0x80: U+2588 becomes E2 96 88.
void AppendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// For a text of blanks only, the search gives npos, and npos + 1 wraps to 0, so the whole text is
// erased.
void TrimRight(std::string& text) { text.erase(text.find_last_not_of(' ') + 1); }

// Copes with a non-blocking descriptor: when it is full, waits up to a second for room and tries
// again. An interrupted write is repeated; any other error drops the rest without a report.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, 1000);
    } else if (written < 0 && errno != EINTR) {
      return;
    }
  }
}

// The child's environment: ours made hermetic (ChildEnvironment), then the
// terminal's defaults, then the test's changes.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& changes) {
  // ChildEnvironment removes our own TERM, so a default is needed. It applies changes in order, so
  // the test's entries come last and win.
  std::vector<std::string> all = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  all.insert(all.end(), changes.begin(), changes.end());
  return ChildEnvironment(all);
}

// The descriptor polls as readable when the process ends. On -1 the callers look for the end at
// short intervals instead.
int OpenProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

// Follows the shell's convention: a program killed by SIGKILL (9) gives 137. A status that is
// neither an exit nor a death by signal gives nothing.
std::optional<int> StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

}  // namespace

// libvterm and what its callbacks report. Guarded by PtyTerminal::mutex_.
struct PtyTerminal::Emulator {
  VTerm* vterm = nullptr;
  VTermScreen* screen = nullptr;
  // libvterm keeps a pointer to this table, so it has to live as long as the terminal does.
  VTermScreenCallbacks callbacks{};
  // Still -1 while the earlier screen is fed in, and -1 again after a hang-up; queries met then
  // get no answer.
  int master = -1;
  bool answer_queries = true;
  bool visible = true;
  int shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool blink = true;
  int bells = 0;
  // Lines pushed off the top of the screen, oldest first, without their trailing blanks.
  std::vector<std::string> scrolled_off;
  // The raw bytes read from the terminal, echo included; neither the prepared screen nor what
  // Display feeds is in it.
  std::string output;

  Emulator(int rows, int columns) {
    vterm = vterm_new(rows, columns);
    vterm_set_utf8(vterm, 1);
    screen = vterm_obtain_screen(vterm);
    // The callbacks capture nothing, as C function pointers require; the object comes back through
    // the user pointer. Returning 1 tells libvterm that the event was handled.
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      auto* self = static_cast<Emulator*>(user);
      if (prop == VTERM_PROP_CURSORVISIBLE) self->visible = value->boolean != 0;
      if (prop == VTERM_PROP_CURSORSHAPE) self->shape = value->number;
      if (prop == VTERM_PROP_CURSORBLINK) self->blink = value->boolean != 0;
      return 1;
    };
    callbacks.bell = [](void* user) {
      ++static_cast<Emulator*>(user)->bells;
      return 1;
    };
    callbacks.sb_pushline = [](int columns, const VTermScreenCell* cells, void* user) {
      std::string text;
      // A cell that was never written holds 0 and counts as a blank, so that columns keep their
      // places.
      for (int column = 0; column < columns; ++column) AppendUtf8(text, cells[column].chars[0] ? cells[column].chars[0] : U' ');
      TrimRight(text);
      static_cast<Emulator*>(user)->scrolled_off.push_back(text);
      return 1;
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
    // Answers to queries go back to the program, as a terminal's do.
    vterm_output_set_callback(
        vterm,
        [](const char* bytes, std::size_t size, void* user) {
          auto* self = static_cast<Emulator*>(user);
          if (self->answer_queries && self->master >= 0) WriteAll(self->master, std::string_view(bytes, size));
        },
        this);
  }
  ~Emulator() { vterm_free(vterm); }

  void Feed(std::string_view bytes) { vterm_input_write(vterm, bytes.data(), bytes.size()); }

  // Rows and columns count from 1 here and from 0 in libvterm. A place outside the screen reads as
  // a blank.
  char32_t Cell(int row, int column) const {
    VTermScreenCell cell{};
    if (!vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell)) return U' ';
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  }
};

PtyTerminal::PtyTerminal(std::vector<std::string> command, PtyOptions options) : options_(std::move(options)) {
  if (command.empty()) throw std::runtime_error("no command");
  emulator_ = std::make_unique<Emulator>(options_.rows, options_.columns);
  emulator_->answer_queries = options_.answer_queries;

  // The screen as it was before the program started.
  std::string before;
  // Each row is placed by its own cursor address, so filling the screen needs no line feeds that
  // could scroll it.
  for (std::size_t row = 0; row < options_.screen.size(); ++row) {
    before += "\x1b[" + std::to_string(row + 1) + ";1H" + options_.screen[row];
  }
  // By default the cursor goes below the given rows, but not off the screen: 3 rows put it on row
  // 4, and 25 rows on a 25-row screen leave it on row 25.
  const int cursor_row = options_.cursor_row > 0 ? options_.cursor_row
                                                  : std::min<int>(static_cast<int>(options_.screen.size()) + 1, options_.rows);
  const int cursor_column = options_.cursor_column > 0 ? options_.cursor_column : 1;
  before += "\x1b[" + std::to_string(cursor_row) + ";" + std::to_string(cursor_column) + "H";
  emulator_->Feed(before);

  // Everything execve needs is built before the fork, because the child must not allocate memory.
  std::vector<std::string> arguments = command;
  std::vector<std::string> environment = ProgramEnvironment(options_.environment);
  std::vector<char*> argument_pointers = Pointers(arguments);
  std::vector<char*> environment_pointers = Pointers(environment);

  // The program waits on this pipe until the type-ahead is in the terminal;
  // under job control the session leader tells the program's id on the other.
  int start[2];
  int job_id[2];
  // Close-on-exec keeps these ends out of the program, which would otherwise hold the pipes open.
  if (pipe2(start, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(job_id, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options_.columns);
  size.ws_row = static_cast<unsigned short>(options_.rows);
  // The child becomes a session leader with the new terminal as its controlling terminal and as
  // its three standard streams; the size is set before it runs.
  child_ = forkpty(&master_, nullptr, nullptr, &size);
  if (child_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (child_ == 0) {
    // The child: only async-signal-safe calls from here on.
    SettleChild();
    // Started as a shell starts a job in the foreground: every signal at its
    // default and none held, whatever the test runner inherited (a runner
    // started in the background ignores SIGINT and SIGQUIT, and the program
    // keeps a signal ignored that its starter ignored).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      // SIGKILL and SIGSTOP refuse the change, and as they are always at their default the result
      // is not looked at.
      sigaction(signal_number, &default_action, nullptr);
    }
    // A blocked-signal mask survives execve, so it has to be cleared here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    char go;
    // With the child's own copy of the write end closed, the read also returns if the parent's
    // copy closes without a byte being sent.
    close(start[1]);
    while (read(start[0], &go, 1) < 0 && errno == EINTR) {
    }
    // Exit status 126 stands for a set-up step that failed and 127 for a failed execve; the test
    // sees them as the program's exit status.
    if (!options_.stdin_path.empty()) {
      const int fd = open(options_.stdin_path.c_str(), O_RDONLY);
      if (fd < 0) _exit(126);
      dup2(fd, STDIN_FILENO);
      close(fd);
    }
    if (!options_.stdout_path.empty()) {
      const int fd = open(options_.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
    if (options_.stdout_to_closed_pipe) {
      // With the read end closed, the program's first write to standard output raises SIGPIPE, or
      // fails with EPIPE if it ignores that signal.
      int broken[2];
      if (pipe(broken) != 0) _exit(126);
      close(broken[0]);
      dup2(broken[1], STDOUT_FILENO);
      close(broken[1]);
    }
    if (options_.job_control || options_.no_controlling_terminal) {
      // As a shell does: the job in a process group of its own, put in the
      // foreground before it runs; the leader waits for it and passes on how
      // it ended. Standard error is the terminal in every case.
      int go_on[2];
      if (pipe(go_on) != 0) _exit(126);
      const pid_t job = fork();
      if (job < 0) _exit(126);
      if (job == 0) {
        close(go_on[1]);
        if (options_.no_controlling_terminal) {
          setsid();  // not a group leader: a new session, no controlling terminal
        } else {
          setpgid(0, 0);
        }
        while (read(go_on[0], &go, 1) < 0 && errno == EINTR) {
        }
        close(go_on[0]);
        execve(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
        _exit(127);
      }
      close(go_on[0]);
      // Without a controlling terminal for the job, this leader is the one
      // the hang-up signal reaches; it must live on to pass the job's end on.
      if (options_.no_controlling_terminal) signal(SIGHUP, SIG_IGN);
      if (!options_.no_controlling_terminal) {
        // The leader sets the group itself, so the group exists for the next call even if the job
        // has not run yet.
        setpgid(job, job);
        // Standard input and output may have been redirected above; standard error is still the
        // terminal.
        tcsetpgrp(STDERR_FILENO, job);
      }
      // Sent only after the hand-over: a job reading the terminal from a background group would be
      // stopped by SIGTTIN.
      while (write(go_on[1], "g", 1) < 0 && errno == EINTR) {
      }
      close(go_on[1]);
      while (write(job_id[1], &job, sizeof job) < 0 && errno == EINTR) {
      }
      close(job_id[1]);
      int status = 0;
      // Without WUNTRACED a job that is merely stopped does not end this wait.
      while (waitpid(job, &status, 0) < 0) {
        if (errno != EINTR) _exit(126);
      }
      // The leader exits with the number StatusOf would give for the job, so a job killed by
      // SIGTERM (15) shows as 143.
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    execve(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    _exit(127);
  }
  // With the parent's write end of job_id closed, reading the job's id meets end of file if the
  // leader ends without sending it.
  close(start[0]);
  close(job_id[1]);
  program_ = child_;
  // Otherwise a program started later would inherit the master side and keep this terminal open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  emulator_->master = master_;
  child_fd_ = OpenProcessFd(child_);
  // Taken while the program is still held at the pipe, so these are the modes before it could
  // change them.
  tcgetattr(master_, &found_modes_);
  if (options_.shell_after) {
    // Holding the terminal's other side keeps unread input in its queue after the program ends,
    // for TakeWhatIsLeft. O_NOCTTY keeps it from becoming this process's controlling terminal.
    shell_fd_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (shell_fd_ < 0) throw std::runtime_error(std::string("open the terminal's side: ") + std::strerror(errno));
  }

  if (!options_.type_ahead.empty()) {
    // Typed while the terminal is still in its usual mode: wait until the
    // line discipline has taken the bytes, which its echo shows.
    WriteAll(master_, options_.type_ahead);
    std::string echo;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The pump thread does not exist yet, so this loop may read the master side and use the
    // emulator without the lock. If the deadline passes, the start goes ahead with the echo
    // received so far.
    while (echo.size() < options_.type_ahead.size() && Clock::now() < deadline) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char bytes[512];
      const ssize_t got = read(master_, bytes, sizeof bytes);
      if (got > 0) echo.append(bytes, static_cast<std::size_t>(got));
    }
    emulator_->output += echo;
    emulator_->Feed(echo);
  }
  WriteAll(start[1], "g");
  close(start[1]);
  if (options_.job_control || options_.no_controlling_terminal) {
    pollfd ready{job_id[0], POLLIN, 0};
    pid_t job = -1;
    if (poll(&ready, 1, 5000) <= 0 || read(job_id[0], &job, sizeof job) != sizeof job) job = -1;
    close(job_id[0]);
    if (job <= 0) {
      // The destructor does not run for an object whose constructor throws, so the child is killed
      // and reaped here.
      kill(child_, SIGKILL);
      int status;
      waitpid(child_, &status, 0);
      throw std::runtime_error("the job did not start");
    }
    // Signals and /proc lookups now go to the job, while child_ remains the process to wait for.
    program_ = job;
  } else {
    close(job_id[0]);
  }
  // Started last, because the thread uses the descriptors and ids set above.
  pump_ = std::thread([this] { Pump(); });
}

PtyTerminal::~PtyTerminal() {
  bool running;
  {
    std::lock_guard lock(mutex_);
    running = !exit_status_.has_value();
  }
  if (running) {
    // Killing the leader alone would leave the job running, so both are killed.
    if (program_ != child_) kill(program_, SIGKILL);
    kill(child_, SIGKILL);
  }
  WaitForExit(std::chrono::seconds(10));
  // Any byte but 'h' makes the pump return; the descriptors are closed only after the join, when
  // it no longer polls them.
  if (wake_[1] >= 0) WriteAll(wake_[1], "x");
  if (pump_.joinable()) pump_.join();
  {
    std::lock_guard lock(mutex_);
    // If the pump returned without recording an end, the child is reaped here so that no zombie
    // remains.
    if (!exit_status_) {
      int status;
      waitpid(child_, &status, 0);
    }
  }
  for (int fd : {master_, wake_[0], wake_[1], child_fd_, shell_fd_}) {
    if (fd >= 0) close(fd);
  }
}

// Reads the program's output into the emulator and notices its end, until
// both have happened or the terminal is being taken down.
void PtyTerminal::Pump() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (exit_status_ && output_closed_) return;
    }
    pollfd ready[3] = {{wake_[0], POLLIN, 0}, {master_, POLLIN, 0}, {child_fd_, POLLIN, 0}};
    bool closed;
    bool exited;
    {
      std::lock_guard lock(mutex_);
      closed = output_closed_;
      exited = exit_status_.has_value();
    }
    // poll skips negative descriptors. A closed terminal or an ended process would stay ready and
    // make the loop spin.
    if (closed) ready[1].fd = -1;
    if (exited || child_fd_ < 0) ready[2].fd = -1;
    // Without a process descriptor the end is looked for every 20 ms.
    const int wait = child_fd_ < 0 && !exited ? 20 : -1;
    if (poll(ready, 3, wait) < 0 && errno != EINTR) return;
    if (ready[0].revents != 0) {
      char why = 'x';
      if (read(wake_[0], &why, 1) == 1 && why == 'h') {
        // The hang-up: this thread alone reads the master side, so it closes it.
        std::lock_guard lock(mutex_);
        // Closing the master side hangs the terminal up. The loop then goes on until the program's
        // end is recorded too.
        close(master_);
        master_ = -1;
        emulator_->master = -1;
        output_closed_ = true;
        changed_.notify_all();
        continue;
      }
      return;
    }
    if (ready[1].revents != 0) {
      char bytes[4096];
      const ssize_t got = read(master_, bytes, sizeof bytes);
      std::lock_guard lock(mutex_);
      // On Linux the read fails with EIO once the other side has no holder left; EAGAIN and EINTR
      // mean only that nothing was read this time.
      if (got > 0) {
        emulator_->output.append(bytes, static_cast<std::size_t>(got));
        emulator_->Feed(std::string_view(bytes, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        output_closed_ = true;  // every holder of the terminal's other side has gone
      }
    }
    if (!exited) {
      int status;
      if (waitpid(child_, &status, WNOHANG) == child_) {
        std::lock_guard lock(mutex_);
        exit_status_ = StatusOf(status).value_or(-1);
        // Called with the lock held, since it fills left_for_shell_, which LeftForTheShell reads
        // under the same lock.
        TakeWhatIsLeft();
      }
    }
    changed_.notify_all();
  }
}

// The shell's read after the program: every byte in the input queue, the
// line not yet ended among them, without waiting. Its hold goes then, so
// that the terminal's other side sees the program's side close.
void PtyTerminal::TakeWhatIsLeft() {
  if (shell_fd_ < 0) return;
  termios modes{};
  tcgetattr(shell_fd_, &modes);
  termios reading = modes;
  // In canonical mode a read holds back an unfinished line. With VMIN and VTIME at 0 a read of an
  // empty queue returns 0 at once, which ends the loop.
  reading.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  reading.c_cc[VMIN] = 0;
  reading.c_cc[VTIME] = 0;
  tcsetattr(shell_fd_, TCSANOW, &reading);
  char bytes[512];
  ssize_t got;
  while ((got = read(shell_fd_, bytes, sizeof bytes)) > 0) left_for_shell_.append(bytes, static_cast<std::size_t>(got));
  // Puts back the modes the program left, so that Modes still reports them afterwards.
  tcsetattr(shell_fd_, TCSANOW, &modes);
  close(shell_fd_);
  shell_fd_ = -1;
}

std::string PtyTerminal::LeftForTheShell() const {
  std::lock_guard lock(mutex_);
  return left_for_shell_;
}

namespace {

// The flow call is made on the terminal's own side, opened for just this purpose. Stopping it
// holds the program's output back as Ctrl+S does.
void SetFlow(int master, int action) {
  const int side = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (side < 0) throw std::runtime_error(std::string("open the terminal's side: ") + std::strerror(errno));
  const int done = tcflow(side, action);
  close(side);
  if (done != 0) throw std::runtime_error(std::string("tcflow: ") + std::strerror(errno));
}

}  // namespace

void PtyTerminal::SuspendOutput() { SetFlow(master_, TCOOFF); }
void PtyTerminal::ResumeOutput() { SetFlow(master_, TCOON); }

// Takes no lock itself: the waiting methods call it with mutex_ held. Both halves are needed,
// because output may still be unread when the program has ended.
bool PtyTerminal::Finished() const { return exit_status_.has_value() && output_closed_; }

void PtyTerminal::Type(std::string_view bytes) { WriteAll(master_, bytes); }

// Asks the pump to close the master side, as closing it here could pull it from under the pump's
// poll. Waits up to ten seconds for that.
void PtyTerminal::HangUp() {
  WriteAll(wake_[1], "h");
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return master_ < 0; });
}

void PtyTerminal::Signal(int signal) { kill(program_, signal); }

void PtyTerminal::Resize(int columns, int rows) {
  std::lock_guard lock(mutex_);
  options_.columns = columns;
  options_.rows = rows;
  // The emulator is resized under the same lock and before the kernel is told, so output drawn for
  // the new size cannot be fed to a screen of the old one.
  vterm_set_size(emulator_->vterm, rows, columns);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  // The kernel sends SIGWINCH to the foreground process group when the size changes.
  ioctl(master_, TIOCSWINSZ, &size);
}

// Changes the screen only: the bytes are not added to the output, and no waiter is woken.
void PtyTerminal::Display(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  emulator_->Feed(bytes);
}

termios PtyTerminal::Modes() const {
  termios modes{};
  tcgetattr(master_, &modes);
  return modes;
}

char PtyTerminal::ProcessState() const {
  std::ifstream file("/proc/" + std::to_string(program_) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // pid (name) state ...: the name may hold anything, the state follows its ")".
  const std::size_t name_end = stat.rfind(')');
  // In "12 (a) b) S 1" the last ")" is the one after b, and the state S stands two characters on.
  // Returns 0 when the file cannot be read, as after the process is reaped.
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return 0;
  return stat[name_end + 2];
}

// Names the kernel function the program sleeps in; empty when it is not waiting or the file gives
// nothing.
std::string PtyTerminal::WaitChannel() const {
  std::ifstream file("/proc/" + std::to_string(program_) + "/wchan");
  std::string channel;
  std::getline(file, channel);
  return channel == "0" ? "" : channel;
}

std::string PtyTerminal::Row(int row) const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (int column = 1; column <= options_.columns; ++column) AppendUtf8(text, emulator_->Cell(row, column));
  TrimRight(text);
  return text;
}

char32_t PtyTerminal::Cell(int row, int column) const {
  std::lock_guard lock(mutex_);
  return emulator_->Cell(row, column);
}

// Row, Rows and Cursor each take the lock, so it must not be held here. Between those calls a
// running program may still change the screen.
std::string PtyTerminal::Dump() const {
  std::string dump;
  for (int row = 1; row <= Rows(); ++row) dump += std::to_string(row) + "|" + Row(row) + "\n";
  const CursorState cursor = Cursor();
  dump += "cursor " + std::to_string(cursor.row) + "," + std::to_string(cursor.column) +
          (cursor.visible ? " visible" : " hidden") + "\n";
  return dump;
}

CursorState PtyTerminal::Cursor() const {
  std::lock_guard lock(mutex_);
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vterm), &position);
  return {position.row + 1, position.col + 1, emulator_->visible, emulator_->shape, emulator_->blink};
}

int PtyTerminal::Bells() const {
  std::lock_guard lock(mutex_);
  return emulator_->bells;
}

std::vector<std::string> PtyTerminal::ScrolledOff() const {
  std::lock_guard lock(mutex_);
  return emulator_->scrolled_off;
}

std::string PtyTerminal::Output() const {
  std::lock_guard lock(mutex_);
  return emulator_->output;
}

int PtyTerminal::Columns() const {
  std::lock_guard lock(mutex_);
  return options_.columns;
}

int PtyTerminal::Rows() const {
  std::lock_guard lock(mutex_);
  return options_.rows;
}

bool PtyTerminal::WaitFor(const std::function<bool(const PtyTerminal&)>& condition,
                          std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::size_t seen;
    bool finished;
    {
      std::lock_guard lock(mutex_);
      // Noted before the condition is tried: output that arrives during the trial makes the size
      // differ from this, so the wait below ends at once and the condition is tried again.
      seen = emulator_->output.size();
      finished = Finished();
    }
    if (condition(*this)) return true;
    if (finished) return false;  // nothing will change any more
    std::unique_lock lock(mutex_);
    // Woken by new output or the program's end; the condition is tried again.
    if (!changed_.wait_until(lock, deadline, [&] { return emulator_->output.size() != seen || Finished(); })) {
      // The time is up; the last trial needs the lock released, because the condition calls
      // accessors that take it.
      lock.unlock();
      return condition(*this);
    }
  }
}

// For conditions that can change without any output, such as the terminal modes or the process
// state, so it tries again every 5 ms instead of waiting for bytes.
bool PtyTerminal::WaitForState(const std::function<bool(const PtyTerminal&)>& condition,
                               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition(*this)) return true;
    std::unique_lock lock(mutex_);
    if (Finished()) {
      lock.unlock();
      return condition(*this);
    }
    // Woken early by the program's end; otherwise the condition is tried
    // again after a short while.
    const auto next = std::min(deadline, Clock::now() + std::chrono::milliseconds(5));
    changed_.wait_until(lock, next, [&] { return Finished(); });
    if (Clock::now() >= deadline) {
      lock.unlock();
      return condition(*this);
    }
  }
}

bool PtyTerminal::WaitForRow(int row, std::string_view text, std::chrono::milliseconds limit) {
  // Row drops trailing blanks, so a text that ends in a blank cannot match.
  return WaitFor([&](const PtyTerminal& t) { return t.Row(row) == text; }, limit);
}

bool PtyTerminal::WaitForOutput(std::string_view bytes, std::chrono::milliseconds limit) {
  // Searches all the output since the start, so bytes that came before the call count as well.
  return WaitFor([&](const PtyTerminal& t) { return t.Output().find(bytes) != std::string::npos; }, limit);
}

// Waits for both the end and the closing of the output, but returns the status even if only the
// end came within the limit; empty while the program runs on.
std::optional<int> PtyTerminal::WaitForExit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, Clock::now() + limit, [&] { return Finished(); });
  return exit_status_;
}

// --- without a terminal ---

DetachedRun RunWithoutTerminal(const std::vector<std::string>& command, std::string_view input,
                               const std::vector<std::string>& environment, std::chrono::milliseconds limit) {
  std::vector<std::string> arguments = command;
  std::vector<std::string> child_environment = ProgramEnvironment(environment);
  std::vector<char*> argument_pointers = Pointers(arguments);
  std::vector<char*> environment_pointers = Pointers(child_environment);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    setsid();  // a new session has no controlling terminal
    SettleChild();
    // The copies dup2 makes lack the close-on-exec flag, so these three survive execve while the
    // original pipe ends do not.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    _exit(127);
  }
  // Unless the parent drops the child's ends, reading the output would never meet end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A blocking write of a long input could stall while the child itself waits for its output to be
  // read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  const int child_fd = OpenProcessFd(child);

  DetachedRun run;
  std::string_view unsent = input;
  if (unsent.empty()) close(in[1]), in[1] = -1;
  bool out_open = true, err_open = true;
  const auto deadline = Clock::now() + limit;
  while ((out_open || err_open || !run.exit_status) && Clock::now() < deadline) {
    pollfd ready[4] = {{in[1], POLLOUT, 0}, {out_open ? out[0] : -1, POLLIN, 0},
                       {err_open ? err[0] : -1, POLLIN, 0}, {run.exit_status ? -1 : child_fd, POLLIN, 0}};
    // Rounded up: with 0.4 ms left, a wait of 0 would make the loop spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int wait = child_fd < 0 ? static_cast<int>(std::min<std::int64_t>(left, 20)) : static_cast<int>(std::max<std::int64_t>(left, 0));
    if (poll(ready, 4, wait) < 0 && errno != EINTR) break;
    if (in[1] >= 0 && ready[0].revents != 0) {
      const ssize_t written = write(in[1], unsent.data(), unsent.size());
      if (written > 0) unsent.remove_prefix(static_cast<std::size_t>(written));
      // Closing the pipe tells the child that its input has ended; a write error other than EAGAIN
      // ends the sending too.
      if (unsent.empty() || (written < 0 && errno != EAGAIN)) close(in[1]), in[1] = -1;
    }
    char bytes[4096];
    if (ready[1].revents != 0) {
      const ssize_t got = read(out[0], bytes, sizeof bytes);
      if (got > 0) run.output.append(bytes, static_cast<std::size_t>(got)); else out_open = false;
    }
    if (ready[2].revents != 0) {
      const ssize_t got = read(err[0], bytes, sizeof bytes);
      if (got > 0) run.errors.append(bytes, static_cast<std::size_t>(got)); else err_open = false;
    }
    int status;
    if (!run.exit_status && waitpid(child, &status, WNOHANG) == child) run.exit_status = StatusOf(status).value_or(-1);
  }
  // The limit passed or poll failed: the child is killed and reaped, and exit_status stays empty
  // so that the caller can tell. The output gathered so far is kept.
  if (!run.exit_status) {
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
  }
  for (int fd : {in[1], out[0], err[0], child_fd}) {
    if (fd >= 0) close(fd);
  }
  return run;
}

// Empty when nothing differs. A program that left ECHO switched off gives " local modes"; each
// name brings its own leading blank.
std::string ModesDifference(const termios& now, const termios& found) {
  std::string difference;
  if (now.c_iflag != found.c_iflag) difference += " input modes";
  if (now.c_oflag != found.c_oflag) difference += " output modes";
  if (now.c_lflag != found.c_lflag) difference += " local modes";
  if (now.c_cflag != found.c_cflag) difference += " control modes";
  if (std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc) != 0) difference += " control characters";
  return difference;
}

}  // namespace tarvol::testing
