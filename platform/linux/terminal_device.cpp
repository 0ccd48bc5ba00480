// The controlling terminal, driven with ECMA-48 / xterm control sequences.
//
// The sequences sent are those of platform/terminal_sequences.h.
// A dumb terminal gets glyphs, CR, LF and BEL only.

#include "platform/linux/terminal_device.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"
#include "platform/terminal_sequences.h"

namespace tarvol::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEscape = 0x1B;

// A cursor report that comes later than the wait at start is still taken out
// of the input for this long, so that it never reaches the keys.
constexpr std::chrono::seconds kLateReportWindow{3};

// Writes every byte, retrying after signals and on a non-blocking descriptor;
// gives up on any other error (a terminal that hung up). Async-signal-safe.
void WriteAll(int fd, const char* bytes, std::size_t size) {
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
      return;
    }
  }
}

void DrainPipe(int fd) {
  char sink[64];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

termios RawModes(termios modes) {
  // Input: no CR/NL translation, no stripping, no flow control, no break or
  // parity marks, so that every key arrives as its bytes.
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | BRKINT | PARMRK);
  // Output: no processing; the device writes CR and LF itself.
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Local: no line editing, no echo, no signals from Ctrl-C, Ctrl-Z or Ctrl-\,
  // no Ctrl-V.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  // Eight-bit characters.
  modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
  // A read returns as soon as one byte is there.
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

bool IsUtf8(std::string_view codeset) {
  std::string lower;
  for (char c : codeset) {
    if (c != '-' && c != '_') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower == "utf8";
}

// Each code's glyph in the locale's 8-bit character set, or "?" where that
// set has none (or only a control byte) for it.
void BuildEightBitGlyphs(const std::string& codeset, std::string (&glyphs)[256]) {
  iconv_t converter = iconv_open(codeset.c_str(), "UTF-8");
  for (int code = 0; code < 256; ++code) {
    std::string& glyph = glyphs[code];
    if (code == 0) {
      glyph = " ";
      continue;
    }
    if (code >= 0x20 && code < 0x7F) {
      glyph = std::string(1, static_cast<char>(code));
      continue;
    }
    glyph = "?";
    if (converter == reinterpret_cast<iconv_t>(-1)) continue;
    const std::string_view utf8 = Cp437ToUtf8(static_cast<std::uint8_t>(code));
    std::string in(utf8);
    char out[8];
    char* in_pointer = in.data();
    char* out_pointer = out;
    std::size_t in_left = in.size(), out_left = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<std::size_t>(-1)) continue;
    if (out_pointer - out != 1) continue;
    const auto byte = static_cast<unsigned char>(out[0]);
    if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) continue;
    glyph = std::string(1, out[0]);
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
}

}  // namespace

TerminalDevice::TerminalDevice(const TerminalSetup& setup)
    : input_fd_(setup.input_fd), output_fd_(setup.output_fd), report_timeout_(setup.report_timeout) {
  dumb_ = setup.term.empty() || setup.term == "dumb";
  linux_console_ = setup.term.rfind("linux", 0) == 0;
  alt_sends_escape_ = setup.term.rfind("xterm", 0) == 0;
  if (pipe2(break_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) break_pipe_[0] = break_pipe_[1] = -1;

  if (IsUtf8(setup.codeset)) {
    for (int code = 0; code < 256; ++code) glyphs_[code] = Cp437ToUtf8(static_cast<std::uint8_t>(code));
  } else {
    BuildEightBitGlyphs(setup.codeset, glyphs_);
  }

  // Raw mode at once: TCSANOW keeps the type-ahead. What was typed before
  // has been through the terminal's input translation already, which turned
  // an Enter into a line feed; turn those back.
  if (tcgetattr(input_fd_, &saved_modes_) == 0) {
    raw_modes_ = RawModes(saved_modes_);
    modes_set_ = tcsetattr(input_fd_, TCSANOW, &raw_modes_) == 0;
    if (modes_set_ && (saved_modes_.c_iflag & ICRNL)) TakePendingInput(/*line_feeds_were_enters=*/true);
  }

  winsize size{};
  if (ioctl(output_fd_, TIOCGWINSZ, &size) != 0 && ioctl(input_fd_, TIOCGWINSZ, &size) != 0) size = {};
  columns_ = size.ws_col == 0 ? 80 : std::min<int>(size.ws_col, 255);
  rows_ = size.ws_row == 0 ? 25 : std::max<int>(size.ws_row, 2);

  // Alt with a key comes as ESC and the key from here on, for as long as the
  // program has the terminal.
  if (alt_sends_escape_) WriteAll(output_fd_, kAltSendsEscape.data(), kAltSendsEscape.size());
  RebuildSignalTexts();
}

std::optional<CellPosition> TerminalDevice::StartCursor() {
  if (!dumb_ && !cursor_asked_) {
    cursor_asked_ = true;
    ReadCursorReport();
  }
  return start_cursor_;
}

TerminalDevice::~TerminalDevice() {
  Flush();
  Restore();
  if (input_fd_ >= 0) close(input_fd_);
  if (output_fd_ >= 0 && output_fd_ != input_fd_) close(output_fd_);
  for (int fd : break_pipe_) {
    if (fd >= 0) close(fd);
  }
}

// --- the cursor report ---

void TerminalDevice::TakePendingInput(bool line_feeds_were_enters) {
  int pending = 0;
  if (ioctl(input_fd_, FIONREAD, &pending) != 0) return;
  std::uint8_t bytes[4096];
  while (pending > 0) {
    pollfd ready{input_fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) break;
    const ssize_t got = read(input_fd_, bytes, std::min<std::size_t>(sizeof bytes, static_cast<std::size_t>(pending)));
    if (got <= 0) break;
    if (line_feeds_were_enters) std::replace(bytes, bytes + got, std::uint8_t{'\n'}, std::uint8_t{'\r'});
    AppendInput(bytes, static_cast<std::size_t>(got));
    pending -= static_cast<int>(got);
  }
}

void TerminalDevice::ReadCursorReport() {
  // What was typed before the question is input, never its answer.
  TakePendingInput(/*line_feeds_were_enters=*/false);
  report_outstanding_ = true;
  bytes_since_report_question_ = 0;
  const auto asked = Clock::now();
  report_deadline_ = asked + kLateReportWindow;
  WriteAll(output_fd_, kAskCursor.data(), kAskCursor.size());
  const auto deadline = asked + report_timeout_;
  while (report_outstanding_ && !hung_up_) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    pollfd ready{input_fd_, POLLIN, 0};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int ready_count = poll(&ready, 1, static_cast<int>(wait.count()));
    if (ready_count < 0 && errno == EINTR) continue;
    if (ready_count <= 0) break;
    std::uint8_t bytes[4096];
    const ssize_t got = read(input_fd_, bytes, sizeof bytes);
    if (got > 0) {
      AppendInput(bytes, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      hung_up_ = true;
    }
  }
  if (!report_outstanding_) start_cursor_ = report_answer_;
}

// Takes the first complete answer ESC [ row ; column R out of the bytes that
// arrived after the question. Bytes before it, and any that follow, stay.
void TerminalDevice::TakeCursorReport() {
  if (!report_outstanding_) return;
  if (Clock::now() > report_deadline_) {
    report_outstanding_ = false;
    return;
  }
  const std::size_t size = input_.size();
  const std::size_t from = size - std::min(bytes_since_report_question_, size);
  for (std::size_t start = from; start < size; ++start) {
    if (input_[start] != kEscape) continue;
    std::size_t at = start + 1;
    if (at >= size) return;  // may still become an answer
    if (input_[at] != '[') continue;
    int numbers[2] = {0, 0};
    bool complete = false, broken = false;
    for (int index = 0; index < 2 && !broken; ++index) {
      int digits = 0;
      while (++at < size && input_[at] >= '0' && input_[at] <= '9' && digits < 5) {
        numbers[index] = numbers[index] * 10 + (input_[at] - '0');
        ++digits;
      }
      if (at >= size) return;  // incomplete: wait for the rest
      const std::uint8_t expected = index == 0 ? ';' : 'R';
      if (digits == 0 || input_[at] != expected) broken = true;
      complete = !broken && index == 1;
    }
    if (!complete) continue;
    input_.erase(input_.begin() + static_cast<std::ptrdiff_t>(start),
                 input_.begin() + static_cast<std::ptrdiff_t>(at + 1));
    report_answer_ = CellPosition{numbers[0], numbers[1]};
    report_outstanding_ = false;
    bytes_since_report_question_ = 0;
    return;
  }
}

// --- input ---

void TerminalDevice::AppendInput(const std::uint8_t* bytes, std::size_t size) {
  input_.insert(input_.end(), bytes, bytes + size);
  last_input_time_ = Clock::now();
  if (report_outstanding_) {
    bytes_since_report_question_ += size;
    TakeCursorReport();
  }
}

bool TerminalDevice::ReadInput(std::chrono::milliseconds timeout) {
  // What was drawn goes out before any poll or wait.
  if (!output_.empty() || resize_pending_.load()) Flush();
  if (hung_up_) return false;
  const bool forever = timeout.count() < 0;
  const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  const std::size_t size_before = input_.size();
  for (;;) {
    if (break_pending_.load()) return true;
    int wait = -1;
    if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    pollfd ready[2] = {{input_fd_, POLLIN, 0}, {break_pipe_[0], POLLIN, 0}};
    const int ready_count = poll(ready, break_pipe_[0] >= 0 ? 2 : 1, wait);
    if (ready_count < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (ready_count == 0) return true;  // nothing came in time
    if (ready[1].revents != 0) {
      DrainPipe(break_pipe_[0]);
      if (break_pending_.load()) return true;
    }
    if (ready[0].revents != 0) {
      std::uint8_t bytes[4096];
      const ssize_t got = read(input_fd_, bytes, sizeof bytes);
      if (got > 0) {
        AppendInput(bytes, static_cast<std::size_t>(got));
        // A read that held only a cursor report brought nothing to wait for.
        if (input_.size() != size_before) return true;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        hung_up_ = true;
        return false;
      }
    }
    if (!forever && Clock::now() >= deadline) return true;
  }
}

void TerminalDevice::DiscardInput() {
  input_.clear();
  bytes_since_report_question_ = 0;
  tcflush(input_fd_, TCIFLUSH);
}

void TerminalDevice::NotifyBreak() {
  const int saved_errno = errno;
  break_pending_.store(true);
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

void TerminalDevice::TakeOverScreen(int scroll_top, int scroll_bottom) {
  if (dumb_ || taken_over_) return;
  taken_over_ = true;
  output_ += kHideCursor;
  cursor_visible_ = false;
  output_ += kPlainColours;
  output_ += kAutowrapOff;
  SetScrollRegion(scroll_top, scroll_bottom);
}

void TerminalDevice::SetScrollRegion(int top, int bottom) {
  // A region must span two rows at least; a one-row display keeps none.
  if (dumb_ || top >= bottom || (top == region_top_ && bottom == region_bottom_)) return;
  AppendScrollRegion(output_, top, bottom);
  region_top_ = top;
  region_bottom_ = bottom;
  ForgetCursor();  // the region homes the cursor
}

void TerminalDevice::ResetScrollRegion() {
  if (dumb_ || region_top_ == 0) return;
  output_ += kWholeDisplayScrolls;
  region_top_ = region_bottom_ = 0;
  ForgetCursor();
}

void TerminalDevice::MoveCursor(int row, int column) {
  if (dumb_) return;
  const CellPosition target{row, column};
  if (cursor_known_ && cursor_ == target) return;
  if (cursor_known_ && cursor_.row == row && column == 1) {
    output_ += '\r';
  } else {
    AppendCursorMove(output_, row, column);
  }
  cursor_ = target;
  cursor_known_ = true;
}

void TerminalDevice::WriteGlyph(std::uint8_t code) {
  const std::string& glyph = glyphs_[code];
  output_ += glyph;
  // A one-byte glyph is one column wide everywhere; others may be two on a
  // terminal that draws ambiguous-width characters wide. In the last column
  // the cursor stays put with autowrap off, or wraps with it on.
  if (cursor_known_ && glyph.size() == 1 && cursor_.column < columns_) {
    ++cursor_.column;
  } else {
    ForgetCursor();
  }
}

void TerminalDevice::CarriageReturn() {
  output_ += '\r';
  if (cursor_known_) cursor_.column = 1;
}

void TerminalDevice::LineFeed() {
  output_ += '\n';
  if (!cursor_known_) return;
  const int bottom = region_top_ == 0 ? rows_ : region_bottom_;
  if (cursor_.row != bottom && cursor_.row < rows_) ++cursor_.row;
}

void TerminalDevice::EraseRow(int row) {
  if (dumb_) return;
  MoveCursor(row, 1);
  output_ += kEraseRow;
}

void TerminalDevice::SetCursorShape(CursorShape shape) {
  if (dumb_) return;
  if (shape == CursorShape::kHidden) {
    if (cursor_visible_) output_ += kHideCursor;
    cursor_visible_ = false;
    return;
  }
  if (shape != shape_) {
    if (shape == CursorShape::kOverwrite) {
      output_ += linux_console_ ? kLinuxUnderlineCursor : kUnderlineCursor;
      shape_changed_ = true;
    } else if (shape == CursorShape::kInsert) {
      output_ += linux_console_ ? kLinuxLowerHalfCursor : kBlockCursor;
      shape_changed_ = true;
    } else if (shape_changed_) {
      output_ += linux_console_ ? kLinuxOwnCursor : kOwnCursor;
    }
    shape_ = shape;
  }
  if (!cursor_visible_) output_ += kShowCursor;
  cursor_visible_ = true;
}

void TerminalDevice::Bell() { output_ += '\a'; }

void TerminalDevice::SetRestoreCursor(int row, int column) { restore_cursor_ = {row, column}; }

void TerminalDevice::Flush() {
  if (resize_pending_.exchange(false) && taken_over_ && !dumb_) {
    // Terminals reset the region on a resize: send it again, clipped to the
    // new height, and put the cursor back where the buffered output expects it.
    std::string again;
    winsize size{};
    int rows = rows_;
    if (ioctl(output_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row >= 2) rows = size.ws_row;
    if (region_top_ != 0) {
      const int bottom = std::min(region_bottom_, rows - 1);
      if (bottom > region_top_) AppendScrollRegion(again, region_top_, bottom);
    }
    const CellPosition at = flushed_cursor_known_ ? flushed_cursor_ : restore_cursor_;
    AppendCursorMove(again, std::max(1, std::min(at.row, rows)), std::max(1, std::min(at.column, columns_)));
    output_.insert(0, again);
    ForgetCursor();  // the buffered output may have assumed rows that are gone
  }
  // The texts a signal writes are made ready before the output goes: a
  // signal that arrives while it is being written, or just after, finds a
  // restore that undoes it (a cursor shape among it) already in place.
  flushed_cursor_known_ = cursor_known_;
  flushed_cursor_ = cursor_;
  RebuildSignalTexts();
  if (!output_.empty()) {
    WriteAll(output_fd_, output_.data(), output_.size());
    output_.clear();
  }
}

// --- giving the terminal back ---

void TerminalDevice::RebuildSignalTexts() {
  const auto clamp = [this](CellPosition at) {
    return CellPosition{std::max(1, std::min(at.row, rows_)), std::max(1, std::min(at.column, columns_))};
  };
  std::string restore, reapply;
  if (!dumb_ && taken_over_) {
    const CellPosition back = clamp(restore_cursor_);
    restore += kWholeDisplayScrolls;
    restore += kAutowrapOn;
    if (shape_changed_) restore += linux_console_ ? kLinuxOwnCursor : kOwnCursor;
    restore += kShowCursor;
    AppendCursorMove(restore, back.row, back.column);

    reapply += kPlainColours;
    reapply += kAutowrapOff;
    if (region_top_ != 0) AppendScrollRegion(reapply, region_top_, region_bottom_);
    if (shape_ == CursorShape::kOverwrite) reapply += linux_console_ ? kLinuxUnderlineCursor : kUnderlineCursor;
    if (shape_ == CursorShape::kInsert) reapply += linux_console_ ? kLinuxLowerHalfCursor : kBlockCursor;
    reapply += cursor_visible_ ? kShowCursor : kHideCursor;
    const CellPosition at = clamp(flushed_cursor_known_ ? flushed_cursor_ : restore_cursor_);
    AppendCursorMove(reapply, at.row, at.column);
  }
  // The Alt mode was taken at the start, whether the screen was drawn on or not.
  if (alt_sends_escape_) {
    restore += kAltModeBack;
    reapply.insert(0, kAltSendsEscape);
  }
  const int next = 1 - signal_text_index_.load();
  PrebuiltTexts& texts = signal_texts_[next];
  texts.restore.size = std::min(restore.size(), sizeof texts.restore.bytes);
  std::memcpy(texts.restore.bytes, restore.data(), texts.restore.size);
  texts.reapply.size = std::min(reapply.size(), sizeof texts.reapply.bytes);
  std::memcpy(texts.reapply.bytes, reapply.data(), texts.reapply.size);
  signal_text_index_.store(next);
}

void TerminalDevice::Restore() {
  const int saved_errno = errno;
  if (!restored_.exchange(true)) {
    const SignalText& text = signal_texts_[signal_text_index_.load()].restore;
    WriteAll(output_fd_, text.bytes, text.size);
    if (modes_set_) tcsetattr(input_fd_, TCSANOW, &saved_modes_);
  }
  errno = saved_errno;
}

void TerminalDevice::Reapply() {
  const int saved_errno = errno;
  if (modes_set_) tcsetattr(input_fd_, TCSANOW, &raw_modes_);
  const SignalText& text = signal_texts_[signal_text_index_.load()].reapply;
  WriteAll(output_fd_, text.bytes, text.size);
  restored_.store(false);
  errno = saved_errno;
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
