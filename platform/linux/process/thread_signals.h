#pragma once
// Which thread a signal from outside reaches. The program answers its
// signals on its own thread only: every other thread — ours, or one that a
// library starts for us — runs with the handled signals blocked, so that a
// handler never runs beside the program's thread on the terminal's state.
//
// StartThread is the one way the program starts a thread; HeldSignals blocks
// the signals on the calling thread for a while, around a library call that
// starts threads of its own (which inherit the mask) and around moments that
// no signal may split (the terminal taken, the end's give-back).

#include <signal.h>

#include <thread>
#include <utility>

namespace tarvol::platform {

// Every signal that the program handles and that can arrive from outside:
// those that end the program, stop or continue it, a resize, a break, a
// closed pipe. The faults are not among them: a fault belongs to the thread
// that made it and cannot wait.
sigset_t HandledSignals();

// While one lives, the handled signals wait on the calling thread; one that
// arrives meanwhile takes effect when it goes, under the dispositions then in
// force, unless another thread takes it first.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

// A thread running `function` with the handled signals blocked for all its
// life. Throws std::system_error when the system has no thread to give.
template <typename Function>
std::thread StartThread(Function&& function) {
  const HeldSignals held;  // the new thread inherits the mask
  return std::thread(std::forward<Function>(function));
}

}  // namespace tarvol::platform
