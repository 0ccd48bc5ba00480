#include "platform/linux/terminal/terminal_handover.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/terminal/terminal_posix.h"

namespace tarvol::platform {

// One published state: never changed once swapped in.
struct TerminalHandover::Record {
  termios raw{};
  bool raw_known = false;
  std::string restore, reapply;
  // The end's restore in two parts: all of it with the cursor left where it
  // stands, then the cursor's move.
  std::string in_place, cursor_back;
};

termios RawModes(termios modes, bool terminal_signals) {
  // Input: no CR/NL translation, no stripping, no flow control, no break or
  // parity marks, so that every key arrives as its bytes.
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | BRKINT | PARMRK);
  // Output: no processing; the device writes CR and LF itself.
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Local: no line editing, no echo, no Ctrl-V; no signals from Ctrl-C,
  // Ctrl-Z or Ctrl-\ unless the program leaves the keys to the terminal.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  if (terminal_signals) {
    modes.c_lflag |= ISIG;
  } else {
    modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  }
  // Eight-bit characters.
  modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
  // A read returns as soon as one byte is there.
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

TerminalHandover::TerminalHandover(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {
  modes_known_ = tcgetattr(input_fd_, &found_) == 0;
  Swap(new Record);
}

TerminalHandover::~TerminalHandover() {
  delete current_.exchange(nullptr);
  for (Record* record : retired_) delete record;
}

bool TerminalHandover::TakeRawMode(bool terminal_signals) {
  if (!modes_known_) return false;
  terminal_signals_ = terminal_signals;
  const termios raw = RawModes(found_, terminal_signals);
  // The raw modes are published before they are set: a stop that comes
  // between finds them ready for the continue.
  const Record* now = current_.load();
  Publish(now->restore, now->reapply, now->in_place, now->cursor_back);
  modes_taken_ = tcsetattr(input_fd_, TCSANOW, &raw) == 0;
  return modes_taken_;
}

void TerminalHandover::SetTerminalSignals(bool on) {
  if (!modes_taken_ || on == terminal_signals_) return;
  terminal_signals_ = on;
  const Record* now = current_.load();
  Publish(now->restore, now->reapply, now->in_place, now->cursor_back);
  const termios raw = RawModes(found_, on);
  tcsetattr(input_fd_, TCSANOW, &raw);
}

void TerminalHandover::Publish(std::string_view restore, std::string_view reapply) {
  Publish(restore, reapply, restore, {});
}

void TerminalHandover::Publish(std::string_view restore, std::string_view reapply, std::string_view in_place,
                               std::string_view cursor_back) {
  const Record* now = current_.load();
  const bool raw_known = modes_known_;
  const termios raw = RawModes(found_, terminal_signals_);
  if (now != nullptr && now->restore == restore && now->reapply == reapply && now->in_place == in_place &&
      now->cursor_back == cursor_back && now->raw_known == raw_known &&
      (now->raw.c_lflag & ISIG) == (raw.c_lflag & ISIG)) {
    return;
  }
  auto* next = new Record;
  next->raw = raw;
  next->raw_known = raw_known;
  next->restore = restore;
  next->reapply = reapply;
  next->in_place = in_place;
  next->cursor_back = cursor_back;
  Swap(next);
}

void TerminalHandover::Swap(Record* next) {
  if (Record* old = current_.exchange(next)) retired_.push_back(old);
  FreeRetired();
}

void TerminalHandover::FreeRetired() {
  // A handler that is inside a record now loaded it before the swap; once
  // none is inside, nobody can reach the old ones any more.
  if (readers_.load() != 0) return;
  for (Record* record : retired_) delete record;
  retired_.clear();
}

void TerminalHandover::Restore(int wait_ms) {
  const int saved_errno = errno;
  // Done is marked only once all of it is done: a handler that comes in
  // between finds it undone and does it whole (a restore text written twice,
  // or from a sequence cut short, leaves the terminal as once).
  for (;;) {
    const unsigned taking = taking_.load();
    if (given_back_.load() == taking) break;
    // The modes first: one call that never waits, so that whatever cuts the
    // rest short — a handler that ends the process, a terminal that holds
    // its output — finds them given back.
    if (modes_taken_) tcsetattr(input_fd_, TCSANOW, &found_);
    readers_.fetch_add(1);
    const Record* record = current_.load();
    WriteWithin(output_fd_, record->restore.data(), record->restore.size(), wait_ms);
    readers_.fetch_sub(1);
    // A stop and a continue meanwhile took the terminal again: then the
    // loop gives that taking back too.
    given_back_.store(taking);
  }
  errno = saved_errno;
}

void TerminalHandover::RestoreForGood() {
  for_good_.store(true);
  const int saved_errno = errno;
  for (;;) {
    const unsigned taking = taking_.load();
    if (given_back_.load() == taking) break;
    if (modes_taken_) tcsetattr(input_fd_, TCSANOW, &found_);
    readers_.fetch_add(1);
    const Record* record = current_.load();
    // This write may wait on a held terminal, and a stop and a continue may
    // come through it; done again after them, it leaves the cursor where
    // the shell put it meanwhile.
    WriteAll(output_fd_, record->in_place.data(), record->in_place.size());
    WriteCursorBack(record->cursor_back, taking);
    readers_.fetch_sub(1);
    given_back_.store(taking);
  }
  errno = saved_errno;
}

void TerminalHandover::WriteCursorBack(std::string_view text, unsigned taking) {
  // A handler's restore that gives this taking back first means a stop came
  // through the end: the shell has written below the program's rows since,
  // and the cursor stays below what it wrote. The wait is in poll, which a
  // signal always cuts short, so that the end sees it; a stop is held from
  // the last look to the write, so that none comes between them.
  sigset_t stop, found_mask;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  const char* bytes = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    if (given_back_.load() == taking) return;
    pollfd ready{output_fd_, POLLOUT, 0};
    const int count = poll(&ready, 1, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count != 1 || (ready.revents & POLLOUT) == 0) return;  // hung up or failed: nothing to put back
    pthread_sigmask(SIG_BLOCK, &stop, &found_mask);
    ssize_t written = 0;
    if (given_back_.load() != taking) written = write(output_fd_, bytes, size);
    const int write_errno = errno;
    pthread_sigmask(SIG_SETMASK, &found_mask, nullptr);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0 || (write_errno != EINTR && write_errno != EAGAIN)) {
      return;
    }
  }
}

bool TerminalHandover::Reapply(int wait_ms) {
  if (for_good_.load() || given_back_.load() != taking_.load()) return false;
  const int saved_errno = errno;
  readers_.fetch_add(1);
  const Record* record = current_.load();
  if (modes_taken_ && record->raw_known) tcsetattr(input_fd_, TCSANOW, &record->raw);
  WriteWithin(output_fd_, record->reapply.data(), record->reapply.size(), wait_ms);
  readers_.fetch_sub(1);
  taking_.fetch_add(1);
  errno = saved_errno;
  return true;
}

}  // namespace tarvol::platform
