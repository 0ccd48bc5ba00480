/*
 * Builds the services on one platform's ports and hands them, as RunSteps, to the run of a
 * program.
 */
#include "runtime/service_set.h"

#include "runtime/run_program.h"

namespace tarvol {

// Members are built in the header's declaration order, whatever this list says, so a service must
// be declared after those passed to it.
ServiceSet::ServiceSet(platform::Platform& platform)
    : tone_output_(platform.tone_device),
      console_(platform.screen, platform.streams, tone_output_),
      key_poll_(platform.keyboard, platform.streams, console_),
      line_editor_(console_, key_poll_),
      seed_prompt_(console_, line_editor_, generator_),
      operations_(generator_, tone_output_, console_, key_poll_, seed_prompt_) {}

int RunProgram(std::string_view module_name, const MainSequence& main_sequence,
               platform::Platform& platform, platform::SystemResources& system) {
  // Lives on this frame: references from Operations() die when RunProgram returns.
  ServiceSet services(platform);
  return RunProgramOn(module_name, main_sequence,
                      RuntimePorts{platform.screen, platform.keyboard, platform.streams,
                                   platform.environment},
                      system, services);
}

}  // namespace tarvol
