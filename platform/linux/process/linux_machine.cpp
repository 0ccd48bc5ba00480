#include "platform/linux/process/linux_machine.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/sound/virtual_tone_device.h"

#include "platform/linux/process/posix_streams.h"
#include "platform/linux/sound/pc_speaker_node.h"
#include "platform/linux/sound/pc_speaker_tone_device.h"
#include "platform/linux/sound/system_tone_device.h"
#include "platform/linux/terminal/terminal_keyboard_factory.h"
#include "platform/linux/terminal/terminal_screen.h"

namespace tarvol::platform {

namespace {

// The pause's wait: long enough that a key held or typed at the moment of
// the error is thrown away rather than taken as the answer.
constexpr auto kPauseWait = std::chrono::milliseconds(200);

// The descriptors a run needs, the three standard ones among them: the
// terminal (two), the break pipe (two), a copy of standard output, the audio
// device and its server connection (some six), and a little room.
constexpr rlim_t kDescriptorsNeeded = 16;

// Whether standard error is the terminal the program draws on.
bool StandardErrorIsTerminal(const TerminalDevice& terminal) {
  struct stat error {
  }, drawn{};
  return fstat(STDERR_FILENO, &error) == 0 && fstat(terminal.OutputDescriptor(), &drawn) == 0 &&
         S_ISCHR(error.st_mode) && error.st_rdev == drawn.st_rdev;
}

// Writes a notice line to standard error.
void WriteNotice(std::string_view line) {
  std::string text(line);
  text += '\n';
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

// The PC speaker, where it plays, falls silent with the terminal's give-back
// (a stop, an end by a signal, a fault) and sounds again from the next tone
// once the terminal is taken again.
void LinuxMachine::TerminalTarget::GiveBackTerminal() {
  HoldSpeakerSilent();
  if (TerminalDevice* terminal = terminal_.load()) terminal->Restore();
}

void LinuxMachine::TerminalTarget::TakeTerminalAgain() {
  if (TerminalDevice* terminal = terminal_.load()) terminal->Reapply();
  ReleaseSpeaker();
}

void LinuxMachine::TerminalTarget::NoteResize() {
  if (TerminalDevice* terminal = terminal_.load()) terminal->NotifyResize();
}

void LinuxMachine::TerminalTarget::NoteBreak() {
  if (TerminalDevice* terminal = terminal_.load()) terminal->NotifyBreak();
}

bool LinuxMachine::TerminalTarget::BreakEndsProgram() {
  TerminalDevice* terminal = terminal_.load();
  return terminal != nullptr && terminal->BreakEndsProgram();
}

LinuxMachine::StandardDescriptors::StandardDescriptors(std::string_view program_name) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor: this one.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kDescriptorsNeeded) return;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kDescriptorsNeeded) {
    limit.rlim_cur = kDescriptorsNeeded;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
  }
  WriteNotice(std::string(program_name) + ": too few file descriptors (the limit is " + std::to_string(limit.rlim_cur) +
              ", at least " + std::to_string(kDescriptorsNeeded) + " are needed; see ulimit -n)");
  std::_Exit(0);
}

LinuxMachine::LinuxMachine(std::string_view program_name)
    : descriptors_(program_name),
      signals_(signal_target_),
      tone_device_(OpenToneDevice(program_name)),
      terminal_(OpenTerminal()),
      streams_(MakePosixStreams([this](bool waiting) { OutputWaits(waiting); })),
      screen_(MakeTerminalScreen(terminal_.get())),
      keyboard_(MakeTerminalKeyboard(terminal_.get())),
      ports_{*screen_, *keyboard_, *streams_, *tone_device_, environment_} {}

std::unique_ptr<ToneDevice> LinuxMachine::OpenToneDevice(std::string_view program_name) {
  SystemToneOptions options;
  options.program_name = program_name;
  options.notice = [this](std::string_view line) {
    // Said when it happens (every notice comes on the program's thread).
    // Before the terminal is taken, or where standard error is not the
    // terminal, the line goes out at once. While the program has the
    // screen, a line on standard error would tear it: the notice goes to
    // the bottom row, which the screen never uses; only a terminal without
    // one (a dumb terminal) has it wait for the terminal's return.
    const std::lock_guard lock(notice_mutex_);
    if (!terminal_taken_ || !StandardErrorIsTerminal(*terminal_)) {
      WriteNotice(line);
    } else if (!terminal_->ShowNotice(line)) {
      deferred_notices_ += line;
      deferred_notices_ += '\n';
    }
  };
  // The programs read no command line: the voice and the level come from
  // the environment.
  const std::vector<std::string> strings = environment_.Strings();
  const std::optional<std::string> voice = ValueOf(strings, "TARVOL_VOICE");
  const std::optional<std::string> volume = ValueOf(strings, "TARVOL_VOLUME");
  AudioOutputChoice choice;
  choice.sound = ToneSoundFromSettings(
      voice ? voice->c_str() : nullptr, volume ? volume->c_str() : nullptr,
      [&](std::string_view line) { WriteNotice(std::string(program_name) + ": " + std::string(line)); });
  try {
    // The PC speaker only when the user asks for it; without it, the usual way.
    if (SpeakerAskedFor(ValueOf(strings, "TARVOL_AUDIO"), [&](std::string_view line) {
          WriteNotice(std::string(program_name) + ": " + std::string(line));
        })) {
      if (auto speaker = OpenPcSpeakerToneDevice(std::string(program_name), options.notice)) return speaker;
    }
    return OpenSystemToneDevice(environment_, std::move(options), std::move(choice));
  } catch (const std::system_error&) {
    // No thread to be had (a memory limit leaves no room for its stack).
  } catch (const std::bad_alloc&) {
  }
  // The run ends at start-up with "Out of memory"; a device that never
  // sounds and never waits stands in until then.
  resources_had_ = false;
  return std::make_unique<VirtualToneDevice>();
}

std::unique_ptr<TerminalDevice> LinuxMachine::OpenTerminal() {
  // Raw mode and the handlers' way to the terminal in one step: a signal that
  // comes meanwhile waits, and then finds the terminal attached.
  const HeldSignals held;
  std::unique_ptr<TerminalDevice> terminal = OpenTerminalDevice();
  // A terminal that is gone ends the program as a hang-up signal does, with
  // or without the signal.
  if (terminal) terminal->SetHangUpAction([] { SignalHandling::EndAsHangUp(); });
  signal_target_.Attach(terminal.get());
  const std::lock_guard lock(notice_mutex_);
  terminal_taken_ = terminal != nullptr;
  return terminal;
}

void LinuxMachine::OutputWaits(bool waiting) {
  if (terminal_) terminal_->SetOutputWaiting(waiting);
}

LinuxMachine::~LinuxMachine() { GiveBack(); }

void LinuxMachine::PauseWait() { std::this_thread::sleep_for(kPauseWait); }

void LinuxMachine::GiveBack() {
  if (given_back_) return;
  given_back_ = true;
  // With the signals free to come: a terminal that holds its output keeps
  // the give-back waiting, and a signal that ends the program must still
  // end it (its handler finishes the give-back).
  if (terminal_) terminal_->GiveBack();
  {
    const HeldSignals held;
    signals_.KeepUntilExit();
    signal_target_.Attach(nullptr);
  }
  const std::lock_guard lock(notice_mutex_);
  terminal_taken_ = false;
  if (!deferred_notices_.empty()) {
    WriteNotice(std::string_view(deferred_notices_).substr(0, deferred_notices_.size() - 1));
    deferred_notices_.clear();
  }
}

}  // namespace tarvol::platform
