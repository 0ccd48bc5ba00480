#include "platform/linux/process/signal_handling.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <stdexcept>

namespace tarvol::platform {

namespace {

// The signals that end the program in an orderly way, with exit status 0.
constexpr int kOrderlyEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
// The signals whose default action ends the process and that the program has
// no use for: the terminal is given back, then they take their own course.
// The real-time signals join them at run time (their numbers are the C
// library's to choose).
constexpr int kOwnCourseSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                     SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,    SIGSTKFLT};
// The rest of what the program answers.
constexpr int kOtherSignals[] = {SIGTSTP, SIGCONT, SIGWINCH, SIGINT, SIGPIPE};

// The handled signals, in one list for installing and putting back.
constexpr std::size_t kMaxHandled = 64;
struct HandledList {
  int signals[kMaxHandled];
  std::size_t count = 0;
};

HandledList MakeHandledList() {
  HandledList list;
  const auto add = [&list](int signal) { list.signals[list.count++] = signal; };
  for (int signal : kOrderlyEndSignals) add(signal);
  for (int signal : kOwnCourseSignals) add(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && list.count < kMaxHandled - std::size(kOtherSignals); ++signal) {
    add(signal);
  }
  for (int signal : kOtherSignals) add(signal);
  return list;
}

const HandledList& Handled() {
  static const HandledList list = MakeHandledList();
  return list;
}

bool IsOrderlyEnd(int signal) {
  for (int orderly : kOrderlyEndSignals) {
    if (orderly == signal) return true;
  }
  return false;
}

bool IsOther(int signal) {
  for (int other : kOtherSignals) {
    if (other == signal) return true;
  }
  return false;
}

// The faults a program can die of. They are never held (a fault that is held
// cannot be delivered); their handler gives the terminal back and lets the
// fault take the course it would have taken without us.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
constexpr std::size_t kFaultCount = std::size(kFaultSignals);

// A handler sees nothing but process-wide state: the one target, the
// dispositions found at the start, and a count of continues.
std::atomic<SignalTarget*> installed_target{nullptr};
struct sigaction found_actions[kMaxHandled];
struct sigaction found_fault_actions[kFaultCount];
std::atomic<unsigned> continues{0};

static_assert(std::atomic<SignalTarget*>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  const HandledList& handled = Handled();
  for (std::size_t i = 0; i < handled.count; ++i) sigaddset(&set, handled.signals[i]);
  return set;
}

// Whether a signal that its starter chose to ignore stays ignored: the ones
// that would end or stop the program.
bool StaysIgnored(int signal) { return signal != SIGCONT && signal != SIGWINCH && signal != SIGPIPE; }

// Keeps the interrupted code's errno across a handler.
class KeptErrno {
 public:
  KeptErrno() : saved_(errno) {}
  ~KeptErrno() { errno = saved_; }

 private:
  int saved_;
};

struct sigaction ActionFor(int signal);

[[noreturn]] void EndOrderly() {
  if (SignalTarget* target = installed_target.load()) target->GiveBackTerminal();
  // Every end of the program has exit status 0; the system closes the audio
  // device with everything else the process held, which silences it.
  _exit(0);
}

void OnEndingSignal(int) { EndOrderly(); }

void OnOwnCourse(int signal) {
  if (SignalTarget* target = installed_target.load()) target->GiveBackTerminal();
  RaiseWithDefaultAction(signal);
  // Reached only if the default action let the process live after all.
  _exit(128 + signal);
}

void OnStop(int) {
  const KeptErrno kept;
  SignalTarget* target = installed_target.load();
  if (target) target->GiveBackTerminal();
  const unsigned continues_before = continues.load();
  RaiseWithDefaultAction(SIGTSTP);  // the process stops here until SIGCONT
  const struct sigaction again = ActionFor(SIGTSTP);
  sigaction(SIGTSTP, &again, nullptr);
  // SIGCONT's handler takes the terminal again: once this handler returns, or
  // at once on another thread. If neither is on its way, the stop never
  // happened (the system drops it for an orphaned process group), and the
  // program goes on running: the terminal must be taken again here.
  sigset_t pending;
  sigpending(&pending);
  const bool continued = sigismember(&pending, SIGCONT) == 1 || continues.load() != continues_before;
  if (!continued && target) target->TakeTerminalAgain();
}

void OnContinue(int) {
  const KeptErrno kept;
  continues.fetch_add(1);
  if (SignalTarget* target = installed_target.load()) target->TakeTerminalAgain();
}

void OnResize(int) {
  const KeptErrno kept;
  if (SignalTarget* target = installed_target.load()) target->NoteResize();
}

// SIGINT from the terminal's own interrupt key comes from the kernel; the
// terminal sends it only while the program reads no keys from it (standard
// input elsewhere, a write that waits), and then it ends the program as a key
// in the walk would. From anyone else it is Ctrl-Break.
//
// A break that the program can no longer act on — its thread waits in a
// write that the terminal or a full pipe holds, or is ending — ends it too.
void OnBreak(int, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_KERNEL) EndOrderly();
  const KeptErrno kept;
  SignalTarget* target = installed_target.load();
  if (target == nullptr) return;
  if (target->BreakEndsProgram()) EndOrderly();
  target->NoteBreak();
}

// A fault: the terminal given back, then the disposition found at the start
// once more. A fault of the program's own comes again as the faulting
// instruction runs again (or as abort raises once more) and meets that
// disposition; one sent from outside is sent again.
void OnFault(int signal, siginfo_t* info, void*) {
  if (SignalTarget* target = installed_target.load()) target->GiveBackTerminal();
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    if (kFaultSignals[i] == signal) sigaction(signal, &found_fault_actions[i], nullptr);
  }
  if (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) raise(signal);
}

struct sigaction ActionFor(int signal) {
  struct sigaction action {};
  action.sa_flags = SA_RESTART;
  action.sa_mask = HandledSet();  // one handler at a time
  if (!IsOther(signal)) {
    action.sa_handler = IsOrderlyEnd(signal) ? OnEndingSignal : OnOwnCourse;
    // With SIGTTOU held the terminal can be given back even by a program in
    // the background.
    sigaddset(&action.sa_mask, SIGTTOU);
    return action;
  }
  switch (signal) {
    case SIGTSTP:
      action.sa_handler = OnStop;
      sigaddset(&action.sa_mask, SIGTTOU);
      break;
    case SIGCONT:
      // SIGTTOU is not held here: a program continued in the background stops
      // again when it takes the terminal, until it is in the foreground.
      action.sa_handler = OnContinue;
      break;
    case SIGWINCH: action.sa_handler = OnResize; break;
    case SIGINT:
      action.sa_sigaction = OnBreak;
      action.sa_flags |= SA_SIGINFO;
      // The orderly end gives the terminal back, in the background too.
      sigaddset(&action.sa_mask, SIGTTOU);
      break;
    default:
      action.sa_handler = SIG_IGN;  // SIGPIPE
      break;
  }
  return action;
}

}  // namespace

SignalHandling::SignalHandling(SignalTarget& target) {
  SignalTarget* none = nullptr;
  if (!installed_target.compare_exchange_strong(none, &target)) {
    throw std::logic_error("the signal handling is installed already");
  }
  const HandledList& handled = Handled();
  for (std::size_t i = 0; i < handled.count; ++i) {
    const int signal = handled.signals[i];
    sigaction(signal, nullptr, &found_actions[i]);
    if (found_actions[i].sa_handler == SIG_IGN && StaysIgnored(signal)) continue;
    const struct sigaction action = ActionFor(signal);
    sigaction(signal, &action, nullptr);
  }
  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO | SA_NODEFER;  // a fault inside the handler still ends the process
  sigemptyset(&fault.sa_mask);
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    sigaction(kFaultSignals[i], nullptr, &found_fault_actions[i]);
    sigaction(kFaultSignals[i], &fault, nullptr);
  }
}

SignalHandling::~SignalHandling() {
  if (!kept_) Release();
}

void SignalHandling::KeepUntilExit() {
  kept_ = true;
  installed_target.store(nullptr);
}

void SignalHandling::Release() {
  if (!installed_) return;
  installed_ = false;
  const HandledList& handled = Handled();
  for (std::size_t i = 0; i < handled.count; ++i) sigaction(handled.signals[i], &found_actions[i], nullptr);
  for (std::size_t i = 0; i < kFaultCount; ++i) sigaction(kFaultSignals[i], &found_fault_actions[i], nullptr);
  installed_target.store(nullptr);
}

void SignalHandling::EndAsHangUp() { EndOrderly(); }

sigset_t HandledSignals() { return HandledSet(); }

void RaiseWithDefaultAction(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

}  // namespace tarvol::platform
