#pragma once
// The service operations as the programs get them: each delegates to the
// service that owns the behaviour, and a run-time error raised inside one is
// stamped with the place in the program's code that called it.

#include "engine/random.h"
#include "services/service_operations.h"

namespace tarvol {

class Console;
class KeyPoll;
class SeedPrompt;
class ToneOutput;

class LocatedOperations final : public ServiceOperations {
 public:
  LocatedOperations(RandomGenerator& generator, ToneOutput& tone_output, Console& console, KeyPoll& key_poll,
                    SeedPrompt& seed_prompt);

  Single DrawIndex(Single n) override;
  Whole PromptSeed() override;
  Whole RoundToWhole(Single x) override;
  void PlayTone(Whole frequency, Single duration) override;
  KeyText PollKey() override;
  void PrintLine(std::string_view text) override;
  void PrintText(std::string_view text) override;
  [[noreturn]] void EndProgram() override;
  [[noreturn]] void RaiseError(int number) override;

 private:
  RandomGenerator& generator_;
  ToneOutput& tone_output_;
  Console& console_;
  KeyPoll& key_poll_;
  SeedPrompt& seed_prompt_;
};

}  // namespace tarvol
