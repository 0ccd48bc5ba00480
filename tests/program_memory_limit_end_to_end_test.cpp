// Each program under a limit on its address space, from too little to load
// at all to enough to play, in steps of 1 MB: wherever the room runs out (the
// loader, a thread's stack, a port's memory, the program's own storage), the
// run ends as the loader's refusal, the program's "Out of memory" report or
// a melody that plays and a key that ends it; never an abort.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"

namespace tarvol::testing {
namespace {

enum class Outcome { kLoaderRefused, kOutOfMemory, kPlayed, kOther };

const char* Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kLoaderRefused: return "the loader refused";
    case Outcome::kOutOfMemory: return "Out of memory";
    case Outcome::kPlayed: return "played";
    case Outcome::kOther: break;
  }
  return "something else";
}

// Runs `program` under `megabytes` of address space, on the silent clock
// (the clock's thread is one of the things to start). A run that plays is
// ended with a key.
Outcome RunUnderLimit(const std::string& program, int megabytes, std::string* dump) {
  PtyTerminal terminal({"/bin/sh", "-c", "ulimit -v " + std::to_string(megabytes * 1024) + " && exec " + program},
                       {.environment = RealTimeTones()});
  const bool ended_or_played = terminal.WaitFor(
      [](const PtyTerminal& t) {
        return t.Output().find("Out of memory") != std::string::npos || DotsWritten(t) > 0 ||
               t.Output().find("error while loading shared libraries") != std::string::npos;
      },
      kLongWait);
  // A run that plays, and the report of a run-time error, wait for a key.
  const bool waits = DotsWritten(terminal) > 0 || terminal.Output().find("Hit any key") != std::string::npos;
  const std::optional<int> status = ended_or_played && waits ? PressKeysUntilExit(terminal)
                                                             : terminal.WaitForExit(kLongWait);
  const std::string output = terminal.Output();
  *dump = "exit status " + (status ? std::to_string(*status) : std::string("none")) + "\n" + terminal.Dump();
  if (status == 127 && output.find("error while loading shared libraries") != std::string::npos) {
    return Outcome::kLoaderRefused;
  }
  if (status != 0) return Outcome::kOther;
  // The short report at start-up, or run-time error 7 with its location.
  if (output.find("\nOut of memory\r") != std::string::npos ||
      output.find("\nOut of memory in module") != std::string::npos) {
    return Outcome::kOutOfMemory;
  }
  return DotsWritten(terminal) > 0 ? Outcome::kPlayed : Outcome::kOther;
}

TEST(ProgramUnderMemoryLimit, EndsAsItsOwnReportOrPlaysNeverAborts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than any limit here";
#endif
  for (int megabytes = 16; megabytes <= 64; ++megabytes) {
    std::string dump;
    const Outcome outcome = RunUnderLimit(kTarvol, megabytes, &dump);
    EXPECT_NE(outcome, Outcome::kOther) << megabytes << " MB:\n" << dump;
    RecordProperty("limit_" + std::to_string(megabytes) + "_mb", Name(outcome));
    if (megabytes == 64) {
      EXPECT_EQ(outcome, Outcome::kPlayed) << "64 MB is room enough to play\n" << dump;
    }
  }
}

}  // namespace
}  // namespace tarvol::testing
