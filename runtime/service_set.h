#pragma once
// The programs' real services, built on the ports of the machine they run on,
// as start-up, the main sequence and the end reach them.

#include "engine/random.h"
#include "platform/ports.h"
#include "runtime/run_steps.h"
#include "services/console.h"
#include "services/key_poll.h"
#include "services/line_editor.h"
#include "services/located_operations.h"
#include "services/seed_prompt.h"
#include "services/tone_output.h"

namespace tarvol {

class ServiceSet final : public RunSteps {
 public:
  // Builds every service; none of them touches the machine before start-up
  // asks it to.
  explicit ServiceSet(platform::Ports& ports);

  void ConsoleStart() override { console_.ConsoleStart(); }
  int ToneStartUp() override { return tone_output_.StartUp(); }
  void ToneReset() override { tone_output_.StopTones(); }
  ServiceOperations& Operations() override { return operations_; }
  bool InputRedirected() override { return console_.State().InputRedirected; }
  bool OutputRedirected() override { return console_.State().OutputRedirected; }
  void FollowReportLineEnd() override { console_.FollowReportLineEnd(); }
  void ToneEndStep() override { tone_output_.EndStep(); }
  void ConsoleRestore() override { console_.ConsoleRestore(); }

 private:
  RandomGenerator generator_;  // RandomState in its default state
  ToneOutput tone_output_;
  Console console_;
  KeyPoll key_poll_;
  LineEditor line_editor_;
  SeedPrompt seed_prompt_;
  LocatedOperations operations_;
};

}  // namespace tarvol
