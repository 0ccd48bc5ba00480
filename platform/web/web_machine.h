#pragma once
// The machine the programs run on in a web browser: the terminal emulator on
// the page as the screen and the keyboard, the page's audio output as the
// tone device (or the silent clock), and standard streams that are the
// console. Opened and owned here.
//
// What stands in for the PC's start-up checks: a browser that runs the
// program runs programs and is recent enough; the module's memory holds the
// program's data and its stack before it runs and grows on demand. There is
// nothing to give back but the screen: the page is the program's own.

#include <memory>

#include "platform/ports.h"
#include "platform/system_resources.h"
#include "platform/web/web_terminal.h"
#include "platform/web/web_tone_device.h"

namespace tarvol::platform {

class WebMachine final : public SystemResources {
 public:
  WebMachine();
  ~WebMachine() override;
  WebMachine(const WebMachine&) = delete;
  WebMachine& operator=(const WebMachine&) = delete;

  platform::Ports& Ports() { return ports_; }

  bool RunsPrograms() override { return true; }
  bool VersionSufficient() override { return true; }
  bool ProgramFits() override { return true; }
  MemoryClaim ClaimMemory() override { return MemoryClaim::kGranted; }
  bool TextStorageAvailable() override { return true; }
  bool StackHolds(std::size_t bytes) override;
  // The pause's wait; the sound, if any, keeps coming meanwhile.
  void PauseWait() override;
  // Sends what the screen still holds. Idempotent.
  void GiveBack() override;

 private:
  std::unique_ptr<WebToneDevice> tone_device_;
  WebTerminal terminal_;
  std::unique_ptr<StandardStreams> streams_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Environment> environment_;
  platform::Ports ports_;
};

}  // namespace tarvol::platform
