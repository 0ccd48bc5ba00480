#pragma once
// The signals a program on a terminal answers, and what each one leads to:
//
//   SIGTERM, SIGHUP, SIGQUIT  the terminal given back, then the process ends
//                             with exit status 0, as every end of the program
//                             does; the system closes the audio device with
//                             everything else the process held
//   SIGTSTP                   the terminal given back, then the process stops
//   SIGCONT                   the terminal taken again: raw mode, the screen's
//                             modes, the cursor
//   SIGWINCH                  the resize noted
//   SIGINT                    Ctrl-Break noted; the program goes on
//   SIGPIPE                   ignored, so that a write to a closed pipe fails
//                             with EPIPE and becomes a run-time error
//   SIGSEGV, SIGBUS, SIGFPE,  a fault: the terminal given back, then the fault
//   SIGILL, SIGABRT           takes its course as it would have without us
//
// In raw mode the terminal sends none of them itself (Ctrl-C, Ctrl-Z and
// Ctrl-\ arrive as bytes): each comes from outside — kill, the shell's job
// control, a terminal that hangs up or is resized. A signal that was ignored
// when the program started (nohup, a background job of a shell without job
// control) stays ignored.
//
// The ending signals give the terminal back inside the handler and end the
// process there, instead of unwinding to the program's end sequence, because
// the program may be blocked anywhere — waiting for a tone's turn, for a key
// in the line editor, on a write to a full pipe — and the handler reaches the
// terminal's one restore at once from all of those. What the end sequence
// would do besides (silence the tones, put the cursor back) the restore and
// the process's end do as well.

#include <signal.h>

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

 private:
  bool installed_ = true;
};

// While one lives, the handled signals wait; one that arrives meanwhile takes
// effect when it goes, under the dispositions then in force. The end's
// give-back runs under one, so that no signal can find the handlers gone but
// the terminal not yet given back.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace tarvol::platform
