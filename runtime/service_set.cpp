/*
 * Wires the services to the machine's ports and to one another.
 */
#include "runtime/service_set.h"

namespace tarvol {

// Construction follows the member order in the class, not this list, so declare each service after
// those it takes.
ServiceSet::ServiceSet(platform::Ports& ports)
    : tone_output_(ports.tone_device),
      console_(ports.screen, ports.streams, tone_output_),
      key_poll_(ports.keyboard, ports.streams, console_),
      line_editor_(console_, key_poll_),
      seed_prompt_(console_, line_editor_, generator_),
      operations_(generator_, tone_output_, console_, key_poll_, seed_prompt_) {}

}  // namespace tarvol
