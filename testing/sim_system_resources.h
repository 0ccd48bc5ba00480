#pragma once
// Simulated system resources: every check passes unless a test says
// otherwise; the pause's wait and the give-back are counted, and the wait can
// let the simulated machine's time pass.

#include <functional>

#include "platform/system_resources.h"

namespace tarvol::platform {

class SimSystemResources final : public SystemResources {
 public:
  bool runs_programs = true;
  bool version_sufficient = true;
  bool program_fits = true;
  MemoryClaim memory_claim = MemoryClaim::kGranted;
  bool text_storage_available = true;
  std::size_t stack_bytes = 1 << 20;    // what the stack can hold
  std::function<void()> on_pause_wait;  // e.g. let the machine's time pass
  std::function<void()> on_give_back;   // e.g. note when the give-back came

  bool RunsPrograms() override { return runs_programs; }
  bool VersionSufficient() override { return version_sufficient; }
  bool ProgramFits() override { return program_fits; }
  MemoryClaim ClaimMemory() override { return memory_claim; }
  bool TextStorageAvailable() override { return text_storage_available; }
  bool StackHolds(std::size_t bytes) override { return bytes <= stack_bytes; }
  void PauseWait() override {
    ++pause_waits;
    if (on_pause_wait) on_pause_wait();
  }
  void GiveBack() override {
    ++give_backs;
    if (on_give_back) on_give_back();
  }

  int pause_waits = 0;
  int give_backs = 0;
};

}  // namespace tarvol::platform
