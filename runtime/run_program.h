#pragma once
// A program's whole run: start-up, the main sequence, and the one end
// sequence through which every run ends — after EndProgram, a run-time error,
// a break or a fatal start-up error alike. The result is the exit status,
// always 0.
//
// Start-up, in order: the system must run programs at all (else a silent
// end); ArithmeticMode; the NO87 echo; ArithmeticMode again; the system's
// version (fatal 9800h); the memory (fatal 9802h, 9803h, 9804h); the console
// notes the screen and the streams; the tone output obtains ToneStorage
// (error 7); the texts' storage (error 7); ArithmeticMode and the tone output
// reset once more; the main sequence's stack space (9007h); the main sequence.
//
// The end: the report ("*Break*" after a break; nothing after EndProgram),
// then the tone output's end step, the pause (after an error, only when
// neither standard stream is redirected), the console's restore, the
// give-back of everything the process took over, the floating-point
// environment as it was found. After a fatal start-up error only the last
// two steps run.

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/ports.h"
#include "platform/system_resources.h"
#include "runtime/run_steps.h"
#include "services/program_end.h"
#include "services/service_operations.h"

namespace tarvol {

// Runs an edition's main sequence; it ends through EndProgram or an error.
using MainSequence = std::function<void(ServiceOperations&)>;

// The fatal start-up errors, reported without a location and without a pause.
inline constexpr ErrorCode kRequiresNewerSystem = 0x9800;  // "Requires DOS 2.10 or later"
inline constexpr ErrorCode kProgramDoesNotFit = 0x9802;    // "Out of memory"
inline constexpr ErrorCode kMemoryArenaError = 0x9803;     // "DOS memory-arena error"
inline constexpr ErrorCode kFarHeapCorrupt = 0x9804;       // "Far heap corrupt"

// Stack the main sequence may use, the services it calls included.
inline constexpr std::size_t kMainSequenceStackBytes = 64 * 1024;

// The programs' run on their real services, built on `ports`.
int RunProgram(std::string_view module_name, const MainSequence& main_sequence, platform::Ports& ports,
               platform::SystemResources& system);

// The same run on the given services: start-up and the end reach them only
// through `steps`, so that a test can watch and break each step. Of the
// ports, start-up and the end use the screen (the report and the pause while
// output is the console), the keyboard (the type-ahead emptied, the pause's
// key), the standard streams (the NO87 echo; the report while output is
// redirected) and the environment (NO87); the tone device only through
// `steps`.
int RunProgramOn(std::string_view module_name, const MainSequence& main_sequence, const platform::Ports& ports,
                 platform::SystemResources& system, RunSteps& steps);

}  // namespace tarvol
