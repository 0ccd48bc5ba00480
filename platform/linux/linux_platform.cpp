#include "platform/linux/linux_platform.h"

#include <chrono>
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

// The audio threads start with the handled signals held, so that every signal
// from outside reaches the program's own thread.
std::unique_ptr<ToneDevice> OpenToneDevice(std::string_view program_name) {
  const HeldSignals held;
  return OpenSystemToneDevice({std::string(program_name), {}});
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

std::unique_ptr<TerminalDevice> LinuxPlatform::OpenTerminal() {
  std::unique_ptr<TerminalDevice> terminal = OpenTerminalDevice();
  signal_target_.Attach(terminal.get());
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
}

}  // namespace tarvol::platform
