#include "runtime/run_program.h"

#include <algorithm>
#include <cfenv>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "engine/single.h"
#include "runtime/error_report.h"
#include "runtime/service_set.h"

namespace tarvol {

namespace {

// ArithmeticMode: every operation rounded to nearest, ties to even. The
// engine raises its run-time errors from explicit checks of its results, so
// no floating-point trap needs arming; the sticky conditions start clear.
void SetArithmeticMode() {
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

// The text NO87 asks start-up to echo: from the first environment string
// that begins with "NO87=" exactly, what follows the spaces after "=".
std::string_view No87Text(const std::vector<std::string>& strings) {
  constexpr std::string_view kName = "NO87=";
  for (const std::string& entry : strings) {
    std::string_view text = entry;
    if (!text.starts_with(kName)) continue;
    text.remove_prefix(kName.size());
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    return text;
  }
  return {};
}

// The end's steps write bytes, release storage and give things back; they
// raise no run-time error of their own, so one that a service raises anyway
// is dropped there and the end goes on with its next step.
template <typename Step>
void WithoutErrors(Step&& step) {
  try {
    step();
  } catch (const ProgramEnd&) {
  }
}

class ProgramRun {
 public:
  ProgramRun(std::string_view module_name, const MainSequence& main_sequence, const platform::Ports& ports,
             platform::SystemResources& system, RunSteps& steps)
      : module_name_(module_name), main_sequence_(main_sequence), ports_(ports), system_(system), steps_(steps) {}

  int Run() {
    std::fegetenv(&found_environment_);
    ProgramEnd end;
    try {
      if (!StartUp()) {
        system_.GiveBack();
        return 0;
      }
      main_sequence_(steps_.Operations());
      // A main sequence ends through EndProgram; one that comes back ends the same way.
    } catch (const ProgramEnd& raised) {
      end = raised;
    } catch (const std::bad_alloc&) {
      end = ProgramEnd{kOutOfMemory};  // the heap could not grow: as the storage checks report it
    } catch (const std::system_error&) {
      end = ProgramEnd{kOutOfMemory};  // no thread to be had: no room for its stack
    } catch (...) {
      // Not an end of the program's own: give the terminal back before the
      // fault travels on.
      system_.GiveBack();
      throw;
    }
    WithoutErrors([&] {
      if (end.error_code == kBreak) {
        ports_.keyboard.EmptyTypeAhead();
        WriteConsoleOutput(kBreakText);
      } else if (end.error_code != kNormalEnd) {
        WriteConsoleOutput(ErrorReport(end.error_code, end.located ? end.location : 0, module_name_));
      }
    });
    EndSequence(end.error_code);
    return 0;
  }

 private:
  // Returns false when the system runs no programs: the run ends at once.
  bool StartUp() {
    if (!system_.RunsPrograms()) return false;
    // The system's loader has laid out the stack and the data area; all
    // program variables start at 0 where they are defined.
    SetArithmeticMode();
    EchoNo87();
    SetArithmeticMode();
    if (!system_.VersionSufficient()) throw ProgramEnd{kRequiresNewerSystem};
    if (!system_.ProgramFits()) throw ProgramEnd{kProgramDoesNotFit};
    switch (system_.ClaimMemory()) {
      case platform::SystemResources::MemoryClaim::kGranted: break;
      case platform::SystemResources::MemoryClaim::kArenaDamaged: throw ProgramEnd{kMemoryArenaError};
      case platform::SystemResources::MemoryClaim::kFailed: throw ProgramEnd{kFarHeapCorrupt};
    }
    steps_.ConsoleStart();
    console_started_ = true;
    if (const int error = steps_.ToneStartUp(); error != 0) {
      throw ProgramEnd{static_cast<ErrorCode>(error)};
    }
    tone_started_ = true;
    if (!system_.TextStorageAvailable()) throw ProgramEnd{kOutOfMemory};
    SetArithmeticMode();
    steps_.ToneReset();
    if (!system_.StackHolds(kMainSequenceStackBytes)) throw ProgramEnd{kOutOfStackSpace};
    return true;
  }

  // NO87's text and a line end go to standard output before anything else.
  // The run-time errors are not in force yet, so a failing write goes
  // unreported. The arithmetic is the same with NO87 and without it.
  void EchoNo87() {
    const std::vector<std::string> strings = ports_.environment.Strings();
    const std::string_view text = No87Text(strings);
    if (text.empty()) return;
    std::string echo(text);
    echo += kLineEnd;
    ports_.streams.Write(echo);
  }

  // Runs once, in this order: the tone output first, so that a sounding tone
  // is cut off before any pause; then the pause; then the console; then what
  // the process took over; then the floating-point environment found at
  // start. A fatal start-up error comes before the tone output and the
  // console are set up, so only the last two steps run after one.
  void EndSequence(ErrorCode code) {
    try {
      if (tone_started_) WithoutErrors([&] { steps_.ToneEndStep(); });
      if (code != kNormalEnd && console_started_ && !steps_.InputRedirected() && !steps_.OutputRedirected()) {
        WithoutErrors([&] { Pause(); });
      }
      if (console_started_) WithoutErrors([&] { steps_.ConsoleRestore(); });
    } catch (...) {
      system_.GiveBack();
      throw;
    }
    system_.GiveBack();
    std::fesetenv(&found_environment_);
  }

  // Only reached while both standard streams are the console. Keys typed
  // before the text or during the wait are thrown away: a fresh key ends it.
  void Pause() {
    std::string text(kLineEnd);
    text += kPauseText;
    WriteConsoleOutput(text);
    system_.PauseWait();
    ports_.keyboard.EmptyTypeAhead();
    ports_.keyboard.WaitForKey();
    WriteConsoleOutput(kLineEnd);
  }

  // The system's own console output: it follows the redirection of standard
  // output; on the screen it writes at the cursor and scrolls the whole
  // display, and each 13, 10 also moves the console's cursor. Before the
  // console has noted anything (a fatal start-up error) standard output is
  // the way, whatever it is connected to. The outcome of a write is ignored:
  // a stream that fails while the report is written starts no second report,
  // and the end goes on.
  void WriteConsoleOutput(std::string_view bytes) {
    if (!console_started_ || steps_.OutputRedirected()) {
      ports_.streams.Write(bytes);
    } else {
      ports_.screen.WriteConsoleText(bytes);
      ports_.screen.Flush();
    }
    if (!console_started_) return;
    for (std::size_t at = bytes.find(kLineEnd); at != std::string_view::npos;
         at = bytes.find(kLineEnd, at + kLineEnd.size())) {
      steps_.FollowReportLineEnd();
    }
  }

  std::string_view module_name_;
  const MainSequence& main_sequence_;
  const platform::Ports& ports_;
  platform::SystemResources& system_;
  RunSteps& steps_;
  std::fenv_t found_environment_{};
  bool console_started_ = false;
  bool tone_started_ = false;
};

}  // namespace

int RunProgramOn(std::string_view module_name, const MainSequence& main_sequence, const platform::Ports& ports,
                 platform::SystemResources& system, RunSteps& steps) {
  ProgramRun run(module_name, main_sequence, ports, system, steps);
  return run.Run();
}

int RunProgram(std::string_view module_name, const MainSequence& main_sequence, platform::Ports& ports,
               platform::SystemResources& system) {
  ServiceSet services(ports);
  return RunProgramOn(module_name, main_sequence, ports, system, services);
}

}  // namespace tarvol
