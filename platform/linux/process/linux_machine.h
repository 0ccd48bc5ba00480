#pragma once
// The machine the programs run on under Linux: every port, opened on the
// process's terminal, standard streams and audio device and owned here; the
// signals a terminal program must answer; and the one give-back at the end.
//
// What stands in for the PC's start-up checks: a Linux system that runs the
// program runs programs and is recent enough; the loader has mapped the
// program's image, data and stack before it runs, and the heap grows on
// demand, so those checks pass here; the stack check is the soft limit of the
// main thread's stack. The interrupt vectors and DOS's Ctrl-Break state that
// a PC program takes over are, here, the signal dispositions and the
// terminal's modes, given back by GiveBack.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/linux/process/process_environment.h"
#include "platform/linux/process/signal_handling.h"
#include "platform/linux/terminal/terminal_device.h"
#include "platform/platform.h"
#include "platform/system_resources.h"
#include "platform/tone_device.h"

namespace tarvol::platform {

class LinuxMachine final : public SystemResources {
 public:
  // The signal handling comes first, so that no moment exists in which the
  // terminal is in raw mode and a signal from outside could leave it so;
  // then the audio device (or the silent clock, whose one notice thus comes
  // before anything else the program writes and before the terminal's
  // cursor is noted), then the terminal (if there is one), the streams, the
  // screen and the keyboard. `program_name` names the program in the notice.
  explicit LinuxMachine(std::string_view program_name);
  // GiveBack, then every port closed.
  ~LinuxMachine() override;
  LinuxMachine(const LinuxMachine&) = delete;
  LinuxMachine& operator=(const LinuxMachine&) = delete;

  Platform& Ports() { return ports_; }

  bool RunsPrograms() override { return true; }
  bool VersionSufficient() override { return true; }
  bool ProgramFits() override { return true; }
  MemoryClaim ClaimMemory() override { return MemoryClaim::kGranted; }
  // False when a thread or memory that the ports needed could not be had at
  // the start: the run then ends with "Out of memory".
  bool TextStorageAvailable() override { return resources_had_; }
  bool StackHolds(std::size_t bytes) override { return StackLimitAllows(bytes); }
  void PauseWait() override;
  // The terminal as it was found (TerminalDevice::GiveBack), then the
  // signals let go of it. The handlers stay until the process ends, so that
  // a signal while the audio device closes (it was silenced by the tone
  // output's end step and closes with this object) ends the process as the
  // program's end does, with exit status 0.
  void GiveBack() override;

 private:
  // The signals' way to the terminal: the terminal once it is open, nothing
  // before and after.
  class TerminalTarget final : public SignalTarget {
   public:
    void Attach(TerminalDevice* terminal) { terminal_.store(terminal); }
    void GiveBackTerminal() override;
    void TakeTerminalAgain() override;
    void NoteResize() override;
    void NoteBreak() override;
    bool BreakEndsProgram() override;

   private:
    std::atomic<TerminalDevice*> terminal_{nullptr};
  };

  // Before anything is opened: standard input, output and error that are
  // closed are opened on /dev/null, so that nothing the program opens later
  // lands on them; too few descriptors to run at all end the program with a
  // one-line message.
  struct StandardDescriptors {
    explicit StandardDescriptors(std::string_view program_name);
  };

  std::unique_ptr<ToneDevice> OpenToneDevice(std::string_view program_name);
  std::unique_ptr<TerminalDevice> OpenTerminal();
  // The terminal lets its interrupt key end the program while a write to the
  // redirected output waits.
  void OutputWaits(bool waiting);

  // The audio device's notices: written at once until the terminal is
  // taken, then kept until it is given back.
  std::mutex notice_mutex_;
  bool terminal_taken_ = false;
  std::string deferred_notices_;

  StandardDescriptors descriptors_;
  TerminalTarget signal_target_;
  SignalHandling signals_;
  bool resources_had_ = true;
  // Before the tone device: its settings come from it.
  ProcessEnvironment environment_;
  std::unique_ptr<ToneDevice> tone_device_;
  std::unique_ptr<TerminalDevice> terminal_;  // nullptr: no terminal at all
  std::unique_ptr<StandardStreams> streams_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Keyboard> keyboard_;
  Platform ports_;
  bool given_back_ = false;
};

}  // namespace tarvol::platform
