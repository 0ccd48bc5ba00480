/*
 * Forwards service calls to the objects that own them and marks a ProgramEnd thrown on the way
 * with the place of the call. A method reads its own return address, which lies in its caller's
 * code, and passes it to Located with the call as a lambda. DrawIndex and EndProgram go straight
 * through, unstamped.
 */
#include "services/located_operations.h"

#include <utility>

#include "engine/numeric.h"
#include "services/code_location.h"
#include "services/console.h"
#include "services/key_poll.h"
#include "services/program_end.h"
#include "services/seed_prompt.h"
#include "services/tone_output.h"

namespace tarvol {

namespace {

// Runs one service call; an end it raises leaves stamped with the caller's
// return address, unless a deeper operation stamped it already.
template <typename Call>
decltype(auto) Located(const void* return_address, Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (ProgramEnd& end) {
    if (!end.located) {
      end.location = CodeOffset(return_address);
      end.located = true;
    }
    // A bare throw passes on the caught object itself, so the location written through the
    // reference goes with it.
    throw;
  }
}

}  // namespace

LocatedOperations::LocatedOperations(RandomGenerator& generator, ToneOutput& tone_output, Console& console,
                                     KeyPoll& key_poll, SeedPrompt& seed_prompt)
    : generator_(generator),
      tone_output_(tone_output),
      console_(console),
      key_poll_(key_poll),
      seed_prompt_(seed_prompt) {}

Single LocatedOperations::DrawIndex(Single n) { return generator_.DrawIndex(n); }

Whole LocatedOperations::PromptSeed() {
  return Located(__builtin_return_address(0), [&] { return seed_prompt_.PromptSeed(); });
}

Whole LocatedOperations::RoundToWhole(Single x) {
  // Read before the lambda, inside which the builtin would give the lambda's own return address.
  void* const caller = __builtin_return_address(0);
  return RoundToWholeOrRaise(x, [caller](int error) { Located(caller, [error] { tarvol::RaiseError(error); }); });
}

void LocatedOperations::PlayTone(Whole frequency, Single duration) {
  Located(__builtin_return_address(0), [&] { tone_output_.PlayTone(frequency, duration); });
}

KeyText LocatedOperations::PollKey() {
  return Located(__builtin_return_address(0), [&] { return key_poll_.PollKey(); });
}

void LocatedOperations::PrintLine(std::string_view text) {
  Located(__builtin_return_address(0), [&] { console_.PrintLine(text); });
}

void LocatedOperations::PrintText(std::string_view text) {
  Located(__builtin_return_address(0), [&] { console_.PrintText(text); });
}

// Without the qualification this method would call itself.
void LocatedOperations::EndProgram() { tarvol::EndProgram(); }

void LocatedOperations::RaiseError(int number) {
  Located(__builtin_return_address(0), [number] { tarvol::RaiseError(number); });
  // Located is not declared noreturn, so the compiler must be told that control never gets here.
  __builtin_unreachable();
}

}  // namespace tarvol
