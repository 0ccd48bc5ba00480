#pragma once
// SystemResources: what a program asks of the operating system beyond its
// devices — the checks start-up makes before the program may run, the short
// wait of the end's pause, and the one give-back of everything the process
// took over for its run (signal handling, the terminal's modes, the audio
// device). Abstract so that a test can make any one check fail on purpose and
// see when the give-back comes.

#include <cstddef>

namespace tarvol::platform {

class SystemResources {
 public:
  enum class MemoryClaim {
    kGranted,
    kArenaDamaged,  // the system's own records of its memory are damaged
    kFailed,        // any other refusal
  };

  virtual ~SystemResources() = default;

  // Whether the system runs this kind of program at all. When it does not,
  // the program ends at once and says nothing.
  virtual bool RunsPrograms() = 0;

  // Whether the system is recent enough for the program.
  virtual bool VersionSufficient() = 0;

  // Whether the program's data area and stack fit in the memory it was given.
  virtual bool ProgramFits() = 0;

  // Claims the memory the program's heaps grow into.
  virtual MemoryClaim ClaimMemory() = 0;

  // Whether storage for the program's texts and tables can be had.
  virtual bool TextStorageAvailable() = 0;

  // Whether the stack can hold `bytes` of working space for the main sequence.
  virtual bool StackHolds(std::size_t bytes) = 0;

  // The pause's short wait, between its text and the emptying of the
  // type-ahead; keys typed during it are thrown away afterwards. Never spins.
  virtual void PauseWait() = 0;

  // Gives back everything the process took over for its run: the signal
  // dispositions, the terminal's modes, the audio device. Idempotent; the
  // last step of every end.
  virtual void GiveBack() = 0;
};

}  // namespace tarvol::platform
