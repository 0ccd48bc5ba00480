#pragma once
// The signals a program on a terminal answers, and what each one leads to:
//
//   SIGTERM, SIGHUP, SIGQUIT  the terminal given back, then the process ends
//                             with exit status 0, as every end of the program
//                             does; the system closes the audio device with
//                             everything else the process held
//   SIGUSR1, SIGUSR2, SIGALRM, the terminal given back, then the signal takes
//   SIGVTALRM, SIGPROF,       its own course: the process ends by it, as it
//   SIGXCPU, SIGXFSZ, SIGIO,  would have without us (a CPU or file size limit
//   SIGPWR, SIGSTKFLT and the reached, a signal nobody meant for us)
//   real-time signals
//   SIGTSTP                   the terminal given back, then the process stops
//   SIGCONT                   the terminal taken again: raw mode, the screen's
//                             modes, the cursor
//   SIGWINCH                  the resize noted
//   SIGINT                    from kill: Ctrl-Break noted, the program goes
//                             on — unless it can act on no break (a write
//                             waits, or the program is ending): then, as
//                             from the terminal itself (its interrupt key,
//                             which it turns into a signal only while the
//                             program reads no keys from it), an orderly
//                             end, the terminal given back, exit status 0
//   SIGPIPE                   ignored, so that a write to a closed pipe fails
//                             with EPIPE and becomes a run-time error
//   SIGSEGV, SIGBUS, SIGFPE,  a fault: the terminal given back, then the fault
//   SIGILL, SIGABRT, SIGSYS,  takes its course as it would have without us
//   SIGTRAP
//
// In raw mode the terminal sends none of them itself (Ctrl-C, Ctrl-Z and
// Ctrl-\ arrive as bytes) except while its keys are not read: each comes
// from outside — kill, the shell's job control, a terminal that hangs up or
// is resized, a resource limit. A signal that was ignored when the program
// started (nohup, a background job of a shell without job control) stays
// ignored.
//
// The ending signals give the terminal back inside the handler and end the
// process there, instead of unwinding to the program's end sequence, because
// the program may be blocked anywhere — waiting for a tone's turn, for a key
// in the line editor, on a write to a full pipe or to a terminal that holds
// its output — and the handler reaches the terminal's one restore at once
// from all of those (on a held terminal it gives the modes back and drops
// the text it cannot write). What the end sequence
// would do besides (silence the tones, put the cursor back) the restore and
// the process's end do as well. Every thread but the program's own runs
// with these signals blocked (thread_signals.h), so the handlers run on the
// program's thread only; a fault runs its handler on the thread that made it.

#include <signal.h>

#include "platform/linux/process/thread_signals.h"

namespace tarvol::platform {

// From inside a handler of `signal`: the signal once more, with its default
// action (the process ends as killed by it, or stops), whatever the mask.
// Async-signal-safe.
void RaiseWithDefaultAction(int signal);

// What the signals act on. Each method runs inside a signal handler, on
// whichever thread the signal reaches: it must be async-signal-safe.
class SignalTarget {
 public:
  virtual void GiveBackTerminal() = 0;
  virtual void TakeTerminalAgain() = 0;
  virtual void NoteResize() = 0;
  virtual void NoteBreak() = 0;
  // Whether a break can no longer be acted on (the program's thread waits
  // in a write, or is ending): the break then ends the program as the
  // terminal's interrupt key does.
  virtual bool BreakEndsProgram() { return false; }

 protected:
  ~SignalTarget() = default;
};

// Installs the handlers over `target` for as long as it lives (one at a time
// per process) and puts back the dispositions it found on Release.
class SignalHandling {
 public:
  explicit SignalHandling(SignalTarget& target);
  ~SignalHandling();
  SignalHandling(const SignalHandling&) = delete;
  SignalHandling& operator=(const SignalHandling&) = delete;

  // From now on every signal does what it did before the program started.
  // Idempotent.
  void Release();

  // The end: from now on the handlers act on no target, and they stay in
  // place for the rest of the process's life (nothing is put back, not even
  // by the destructor). What the program still does before the process ends
  // — the audio device closing — is thus ended by a signal as the program's
  // end would end it: an orderly end with exit status 0, the others their
  // own course. Idempotent.
  void KeepUntilExit();

  // What a hang-up signal does, for a hang-up that comes without one (the
  // terminal read or written after it went away): the terminal given back
  // (as far as it still can be), then the end with exit status 0.
  [[noreturn]] static void EndAsHangUp();

 private:
  bool installed_ = true;
  bool kept_ = false;
};

}  // namespace tarvol::platform
