/*
 * Holds the handled signals back on the calling thread.
 */
#include "platform/linux/process/thread_signals.h"

namespace tarvol::platform {

HeldSignals::HeldSignals() {
  const sigset_t handled = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &handled, &previous_);
}

// Restores the saved mask instead of unblocking, so nested holds stay held.
HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tarvol::platform
