#include "tools/descriptor_output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/process/signal_handling.h"
#include "tools/ending_words.h"

namespace tarvol::tools {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The buffer whose rows an ending signal writes, and the first such signal.
std::atomic<DescriptorBuffer*> rows_owner = nullptr;
std::atomic<int> ending_signal = 0;

}  // namespace

// No put area is given to the stream: every character comes through
// overflow or xsputn, so that each row's end is seen.
DescriptorBuffer::DescriptorBuffer(int descriptor) : descriptor_(descriptor) {}

DescriptorBuffer::~DescriptorBuffer() {
  Enter();
  Drain(true);
  if (ends_on_rows_) {
    for (int signal_number : kEndingSignals) {
      struct sigaction current {};
      sigaction(signal_number, nullptr, &current);
      if (current.sa_handler == OnEndingSignal) signal(signal_number, SIG_DFL);
    }
    rows_owner = nullptr;
  }
  busy_.store(false);
}

void DescriptorBuffer::EndOnWholeRows() {
  ends_on_rows_ = true;
  rows_owner = this;
  // A file-size limit reached is a write that fails, told as one.
  signal(SIGXFSZ, SIG_IGN);
  for (int signal_number : kEndingSignals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = OnEndingSignal;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (int other : kEndingSignals) sigaddset(&handler.sa_mask, other);
    sigaction(signal_number, &handler, nullptr);
  }
}

// Async-signal-safe: atomics and write(2) only.
void DescriptorBuffer::OnEndingSignal(int signal_number) {
  // A second signal: the first one's writing is stuck; end now.
  if (ending_signal.exchange(signal_number) != 0) platform::RaiseWithDefaultAction(signal_number);
  DescriptorBuffer* owner = rows_owner.load();
  if (owner == nullptr || !owner->busy_.exchange(true, std::memory_order_acquire)) {
    SayEndingWords();  // the bar off its line before the last rows
    if (owner != nullptr) owner->WriteFinishedRows();
    platform::RaiseWithDefaultAction(signal_number);
  }
  // The buffer is in use: Leave ends the process once it is whole again.
}

void DescriptorBuffer::WriteFinishedRows() {
  const char* at = buffer_.data();
  std::size_t size = finished_.load(std::memory_order_acquire);
  while (size > 0 && error_ == 0) {
    const ssize_t written = write(descriptor_, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
}

void DescriptorBuffer::Enter() {
  if (!ends_on_rows_) return;
  // Taken only by a handler that is ending the process: wait for its end.
  while (busy_.exchange(true, std::memory_order_acquire)) {
  }
}

void DescriptorBuffer::Leave() {
  if (!ends_on_rows_) return;
  busy_.store(false, std::memory_order_release);
  if (const int signal_number = ending_signal.load(); signal_number != 0) {
    SayEndingWords();
    if (!busy_.exchange(true, std::memory_order_acquire)) WriteFinishedRows();
    platform::RaiseWithDefaultAction(signal_number);
  }
}

void DescriptorBuffer::NoteRows(const char* from, std::size_t size) {
  const void* newline = memrchr(from, '\n', size);
  if (newline == nullptr) return;
  finished_.store(static_cast<std::size_t>(static_cast<const char*>(newline) + 1 - buffer_.data()),
                  std::memory_order_release);
}

bool DescriptorBuffer::Drain(bool everything) {
  const std::size_t held = held_;
  const std::size_t finished = finished_.load(std::memory_order_relaxed);
  // A row longer than the buffer goes out in parts: there is no other way.
  const std::size_t size = everything || finished == 0 ? held : finished;
  const char* at = buffer_.data();
  std::size_t left = size;
  bool good = error_ == 0;
  while (good && left > 0) {
    const ssize_t written = write(descriptor_, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = written < 0 ? errno : ENOSPC;
      good = false;
      break;
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  // The part row moves to the front; the rows written are gone.
  const std::size_t rest = held - size;
  std::memmove(buffer_.data(), buffer_.data() + size, rest);
  finished_.store(0, std::memory_order_release);
  held_ = rest;
  return good;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char character = traits_type::to_char_type(c);
  return xsputn(&character, 1) == 1 ? c : traits_type::eof();
}

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n) {
  Enter();
  std::streamsize done = 0;
  while (done < n) {
    if (held_ == buffer_.size()) {
      // Full: the rows go; if nothing could go (one row filling it all), everything.
      if (!Drain(false) || (held_ == buffer_.size() && !Drain(true))) break;
    }
    const std::size_t part = std::min(buffer_.size() - held_, static_cast<std::size_t>(n - done));
    std::memcpy(buffer_.data() + held_, s + done, part);
    NoteRows(buffer_.data() + held_, part);
    held_ += part;
    done += static_cast<std::streamsize>(part);
  }
  Leave();
  return done;
}

int DescriptorBuffer::sync() {
  Enter();
  const bool good = Drain(true);
  Leave();
  return good ? 0 : -1;
}

std::string OutputFailure(std::ostream& out) {
  out.flush();
  if (out.good()) return {};
  if (const auto* buffer = dynamic_cast<const DescriptorBuffer*>(out.rdbuf()); buffer && buffer->Error() != 0) {
    return std::strerror(buffer->Error());
  }
  return "write error";
}

}  // namespace tarvol::tools
