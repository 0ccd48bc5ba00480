// The controlling terminal: its handover (raw mode and the restore), the
// input queue that its reads fill, the line the cursor question
// (CursorQuestion) is asked on, and the output buffer that one write per
// flush sends. The sequences are listed with TerminalOutput and
// CursorQuestion.

#include "platform/linux/terminal/terminal_device.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/terminal/locale_glyphs.h"
#include "platform/linux/terminal/terminal_posix.h"
#include "platform/terminal/terminal_sequences.h"

namespace tarvol::platform {

namespace {

void DrainPipe(int fd) {
  char sink[64];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

TerminalKind KindOf(const TerminalSetup& setup) {
  TerminalKind kind;
  kind.dumb = setup.term.empty() || setup.term == "dumb";
  kind.linux_console = setup.term.rfind("linux", 0) == 0;
  kind.xterm = setup.term.rfind("xterm", 0) == 0;
  kind.glyphs = LocaleGlyphs(setup.codeset);
  return kind;
}

struct Size {
  int columns = 80, rows = 25;
};

Size SizeOf(const TerminalSetup& setup) {
  Size size;
  int columns = 0, rows = 0;
  if (TerminalSize(setup.output_fd, columns, rows) || TerminalSize(setup.input_fd, columns, rows)) {
    size.columns = std::min(columns, 255);
    size.rows = std::max(rows, 2);
  }
  return size;
}

}  // namespace

TerminalDevice::TerminalDevice(const TerminalSetup& setup)
    : input_fd_(setup.input_fd),
      output_fd_(setup.output_fd),
      clock_(*setup.clock),
      handover_(setup.input_fd, setup.output_fd),
      input_(*setup.clock),
      output_(KindOf(setup), SizeOf(setup).columns, SizeOf(setup).rows),
      cursor_question_(*this, input_, *setup.clock, setup.report_timeout),
      keys_unread_(setup.keys_unread) {
  if (pipe2(break_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) break_pipe_[0] = break_pipe_[1] = -1;
  // Raw mode at once: TCSANOW keeps the type-ahead. What was typed before
  // has been through the terminal's input translation already, which turned
  // an Enter into a line feed; those bytes stay in the terminal's queue
  // until they are read, and their line feeds become carriage returns then.
  Publish();
  if (handover_.TakeRawMode(setup.keys_unread) && (handover_.FoundModes().c_iflag & ICRNL)) {
    enters_unread_ = PendingBytes(input_fd_);
  }
  // Alt with a key comes as ESC and the key from here on, for as long as the
  // program has the terminal.
  const std::string start = output_.StartText();
  WriteAll(output_fd_, start.data(), start.size());
}

std::optional<CellPosition> TerminalDevice::StartCursor() {
  if (Dumb()) return std::nullopt;
  return AskKeepingTypeAhead(true);
}

std::optional<CellPosition> TerminalDevice::AskCursor() {
  if (Dumb()) return std::nullopt;
  return AskKeepingTypeAhead(false);
}

TerminalDevice::~TerminalDevice() {
  Flush();
  GiveBack();
  if (input_fd_ >= 0) close(input_fd_);
  if (output_fd_ >= 0 && output_fd_ != input_fd_) close(output_fd_);
  for (int fd : break_pipe_) {
    if (fd >= 0) close(fd);
  }
}

// --- input ---

void TerminalDevice::Received(std::uint8_t* bytes, std::size_t size) {
  const std::size_t typed_before = std::min(size, enters_unread_);
  std::replace(bytes, bytes + typed_before, std::uint8_t{'\n'}, std::uint8_t{'\r'});
  enters_unread_ -= typed_before;
  input_.Append(bytes, size);
}

// --- the cursor question ---

std::optional<CellPosition> TerminalDevice::AskKeepingTypeAhead(bool start) {
  std::deque<std::uint8_t>& bytes = input_.Bytes();
  const auto held = static_cast<std::ptrdiff_t>(bytes.size());
  const std::optional<CellPosition> answer = start ? cursor_question_.Start() : cursor_question_.Ask();
  // What the question read besides its answer goes back to the terminal's
  // queue as it came: the keys are read again when the keyboard asks for
  // them, and those it never asks for stay for the shell.
  const std::vector<std::uint8_t> read(bytes.begin() + held, bytes.end());
  const std::size_t put = read.empty() || hung_up_ ? 0 : PutBackInput(input_fd_, read.data(), read.size());
  bytes.erase(bytes.begin() + held, bytes.begin() + held + static_cast<std::ptrdiff_t>(put));
  // Bytes that could not go back stay input, as a read would have given them.
  const std::size_t typed_before = std::min(bytes.size() - static_cast<std::size_t>(held), enters_unread_);
  std::replace(bytes.begin() + held, bytes.begin() + held + static_cast<std::ptrdiff_t>(typed_before),
               std::uint8_t{'\n'}, std::uint8_t{'\r'});
  enters_unread_ -= typed_before;
  return answer;
}

bool TerminalDevice::TakeTyped(TerminalInputQueue& input) {
  Flush();
  std::size_t waiting = PendingBytes(input_fd_);
  if (waiting == 0) return true;
  // Keys put back go through the terminal's input handling once more: with
  // its signal keys on (the program reads no keys here), a quoted interrupt
  // among them would become a signal. There, as where the system refuses,
  // the question waits for no keys.
  if (keys_unread_ || !CanPutBackInput(input_fd_)) return false;
  while (waiting > 0 && !hung_up_) {
    const std::size_t before = input.Bytes().size();
    if (!ReadRaw(input, waiting)) return false;
    const std::size_t got = input.Bytes().size() - before;
    if (got == 0) break;
    waiting -= std::min(got, waiting);
  }
  return !hung_up_;
}

bool TerminalDevice::Send(std::string_view question) {
  if (WriteAll(output_fd_, question.data(), question.size()) == TerminalIo::kHungUp) HungUp();
  return !hung_up_;
}

bool TerminalDevice::TakeMore(TerminalInputQueue& input, std::chrono::milliseconds wait) {
  if (WaitForInput(input_fd_, -1, static_cast<int>(wait.count())) == 0) return true;
  return ReadRaw(input, 4096);
}

bool TerminalDevice::ReadRaw(TerminalInputQueue& input, std::size_t most) {
  std::uint8_t bytes[4096];
  std::size_t got = 0;
  const TerminalIo outcome = ReadSome(input_fd_, bytes, std::min(most, sizeof bytes), got);
  if (outcome == TerminalIo::kDone) {
    input.Append(bytes, got);
  } else if (outcome != TerminalIo::kNothing) {
    HungUp();
    return false;
  }
  return true;
}

void TerminalDevice::HungUp() {
  if (hung_up_) return;
  hung_up_ = true;
  if (hang_up_action_) hang_up_action_();
}

bool TerminalDevice::ReadInput(std::chrono::milliseconds timeout, std::size_t most) {
  // What was drawn goes out before any poll or wait.
  if (output_.HasPending() || resize_pending_.load()) Flush();
  if (hung_up_) return false;
  const bool forever = timeout.count() < 0;
  const auto deadline = clock_.Now() + (forever ? std::chrono::milliseconds(0) : timeout);
  const std::size_t size_before = input_.Bytes().size();
  most = std::clamp<std::size_t>(most, 1, 4096);
  for (;;) {
    if (break_pending_.load()) return true;
    int wait = -1;
    if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.Now());
      wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = WaitForInput(input_fd_, break_pipe_[0], wait);
    if (ready == 0) return true;  // nothing came in time
    if (ready == 2) {
      DrainPipe(break_pipe_[0]);
      if (break_pending_.load()) return true;
      // Continued while waiting for a key: the cursor goes back where the
      // program showed it (the line being edited, the pause).
      if (forever && TakeContinued()) {
        output_.CursorBack();
        Flush();
      }
      continue;
    }
    std::uint8_t bytes[4096];
    std::size_t got = 0;
    const TerminalIo outcome = ReadSome(input_fd_, bytes, most, got);
    if (outcome == TerminalIo::kDone) {
      Received(bytes, got);
      // A read that held only a cursor report brought nothing to wait for.
      if (input_.Bytes().size() != size_before) return true;
    } else if (outcome != TerminalIo::kNothing) {
      HungUp();
      return false;
    }
    if (!forever && clock_.Now() >= deadline) return true;
  }
}

void TerminalDevice::DiscardInput() {
  input_.Clear();
  tcflush(input_fd_, TCIFLUSH);
  enters_unread_ = 0;
}

void TerminalDevice::NotifyBreak() {
  break_pending_.store(true);
  NotifyBreakWake();
}

void TerminalDevice::NotifyBreakWake() {
  const int saved_errno = errno;
  if (break_pipe_[1] >= 0) {
    const char wake = 0;
    [[maybe_unused]] const ssize_t ignored = write(break_pipe_[1], &wake, 1);
  }
  errno = saved_errno;
}

bool TerminalDevice::TakeBreak() {
  const bool pending = break_pending_.exchange(false);
  if (break_pipe_[0] >= 0) DrainPipe(break_pipe_[0]);
  return pending;
}

// --- output ---

void TerminalDevice::ApplyResize() {
  if (!resize_pending_.exchange(false)) return;
  int columns = 0, rows = 0;
  if (TerminalSize(output_fd_, columns, rows) || TerminalSize(input_fd_, columns, rows)) {
    output_.Resized(columns, rows);
    new_size_ = Size{output_.Columns(), output_.Rows()};
  }
}

std::optional<TerminalDevice::Size> TerminalDevice::TakeNewSize() {
  ApplyResize();
  return std::exchange(new_size_, std::nullopt);
}

void TerminalDevice::Reapply() {
  // Only a terminal given back by a stop is taken again, and only then does
  // the screen start afresh where the shell left the cursor.
  if (!handover_.Reapply()) return;
  continued_.store(true);
  NotifyBreakWake();
}

void TerminalDevice::Flush() {
  if (handover_.GivenBackForGood()) {
    // The shell has the terminal: nothing more goes to it, not even a
    // resize's region, which would freeze its bottom row.
    output_.TakePending();
    return;
  }
  ApplyResize();
  // The texts a signal writes are made ready before the output goes: a
  // signal that arrives while it is being written, or just after, finds a
  // restore that undoes it (a cursor shape among it) already in place.
  const std::string text = output_.TakePending();
  Publish();
  if (text.empty()) return;
  // A terminal that holds its output keeps the program in this write, where
  // it reads no keys: meanwhile the terminal's own keys send their signals.
  const bool held = OutputHeld(output_fd_);
  if (held) SetOutputWaiting(true);
  const TerminalIo outcome = WriteAll(output_fd_, text.data(), text.size());
  if (held) SetOutputWaiting(false);
  if (outcome == TerminalIo::kHungUp) HungUp();
}

bool TerminalDevice::ShowNotice(std::string_view line) {
  if (handover_.GivenBackForGood() || !output_.WriteBottomRow(line)) return false;
  Flush();
  return true;
}

void TerminalDevice::SetOutputWaiting(bool waiting) {
  output_waiting_.store(waiting);
  handover_.SetTerminalSignals(keys_unread_ || waiting);
}

void TerminalDevice::Publish() {
  handover_.Publish(output_.RestoreText(), output_.ReapplyText(), output_.RestoreTextInPlace(),
                    output_.CursorBackText());
}

void TerminalDevice::NotifyResize() { resize_pending_.store(true); }

// --- opening ---

std::unique_ptr<TerminalDevice> OpenTerminalDevice(const TerminalSetup& setup) {
  if (setup.input_fd < 0 || !isatty(setup.input_fd)) {
    if (setup.input_fd >= 0) close(setup.input_fd);
    if (setup.output_fd >= 0 && setup.output_fd != setup.input_fd) close(setup.output_fd);
    return nullptr;
  }
  return std::make_unique<TerminalDevice>(setup);
}

std::unique_ptr<TerminalDevice> OpenTerminalDevice() {
  const bool input_is_terminal = isatty(STDIN_FILENO) == 1;
  const bool output_is_terminal = isatty(STDOUT_FILENO) == 1;
  int controlling = -1;
  if (!input_is_terminal || !output_is_terminal) {
    controlling = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  const auto copy = [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); };

  TerminalSetup setup;
  setup.keys_unread = !input_is_terminal;
  if (input_is_terminal) {
    setup.input_fd = copy(STDIN_FILENO);
  } else if (controlling >= 0) {
    setup.input_fd = controlling;
  } else if (output_is_terminal) {
    setup.input_fd = copy(STDOUT_FILENO);
  } else {
    return nullptr;
  }
  if (output_is_terminal) {
    setup.output_fd = copy(STDOUT_FILENO);
  } else if (controlling >= 0) {
    setup.output_fd = controlling;
  } else {
    setup.output_fd = copy(setup.input_fd);
  }
  if (controlling >= 0 && setup.input_fd != controlling && setup.output_fd != controlling) close(controlling);

  const char* term = std::getenv("TERM");
  setup.term = term == nullptr ? "" : term;
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    setup.codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
  } else {
    setup.codeset = "ANSI_X3.4-1968";
  }
  return OpenTerminalDevice(setup);
}

}  // namespace tarvol::platform
