#include "platform/linux/linux_platform.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/posix_streams.h"
#include "platform/linux/system_tone_device.h"
#include "platform/linux/terminal_keyboard.h"
#include "platform/linux/terminal_screen.h"

namespace tarvol::platform {

namespace {

// The pause's wait: long enough that a key held or typed at the moment of
// the error is thrown away rather than taken as the answer.
constexpr auto kPauseWait = std::chrono::milliseconds(200);

// Writes a notice line to standard error.
void WriteNotice(std::string_view line) {
  std::string text(line);
  text += '\n';
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

void LinuxPlatform::TerminalTarget::GiveBackTerminal() {
  if (TerminalDevice* terminal = terminal_.load()) terminal->Restore();
}

void LinuxPlatform::TerminalTarget::TakeTerminalAgain() {
  if (TerminalDevice* terminal = terminal_.load()) terminal->Reapply();
}

void LinuxPlatform::TerminalTarget::NoteResize() {
  if (TerminalDevice* terminal = terminal_.load()) terminal->NotifyResize();
}

void LinuxPlatform::TerminalTarget::NoteBreak() {
  if (TerminalDevice* terminal = terminal_.load()) terminal->NotifyBreak();
}

LinuxPlatform::LinuxPlatform(std::string_view program_name)
    : signals_(signal_target_),
      tone_device_(OpenToneDevice(program_name)),
      terminal_(OpenTerminal()),
      streams_(MakePosixStreams()),
      screen_(MakeTerminalScreen(terminal_.get())),
      keyboard_(MakeTerminalKeyboard(terminal_.get())),
      ports_{*screen_, *keyboard_, *streams_, *tone_device_, environment_} {}

std::unique_ptr<ToneDevice> LinuxPlatform::OpenToneDevice(std::string_view program_name) {
  return OpenSystemToneDevice({std::string(program_name), [this](std::string_view line) {
                                 // Before the terminal is taken the line goes out at once;
                                 // later (the device went away while playing) it would
                                 // tear the screen, so it waits for the terminal's return.
                                 const std::lock_guard lock(notice_mutex_);
                                 if (terminal_taken_) {
                                   deferred_notices_ += line;
                                   deferred_notices_ += '\n';
                                 } else {
                                   WriteNotice(line);
                                 }
                               }});
}

std::unique_ptr<TerminalDevice> LinuxPlatform::OpenTerminal() {
  // Raw mode and the handlers' way to the terminal in one step: a signal that
  // comes meanwhile waits, and then finds the terminal attached.
  const HeldSignals held;
  std::unique_ptr<TerminalDevice> terminal = OpenTerminalDevice();
  signal_target_.Attach(terminal.get());
  const std::lock_guard lock(notice_mutex_);
  terminal_taken_ = terminal != nullptr;
  return terminal;
}

LinuxPlatform::~LinuxPlatform() { GiveBack(); }

void LinuxPlatform::PauseWait() { std::this_thread::sleep_for(kPauseWait); }

void LinuxPlatform::GiveBack() {
  if (given_back_) return;
  given_back_ = true;
  // A signal arriving meanwhile acts afterwards, under the dispositions
  // found at start, on a terminal already given back.
  const HeldSignals held;
  signals_.Release();
  signal_target_.Attach(nullptr);
  if (terminal_) terminal_->Restore();
  const std::lock_guard lock(notice_mutex_);
  terminal_taken_ = false;
  if (!deferred_notices_.empty()) {
    WriteNotice(std::string_view(deferred_notices_).substr(0, deferred_notices_.size() - 1));
    deferred_notices_.clear();
  }
}

}  // namespace tarvol::platform
