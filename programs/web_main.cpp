// The browser edition's entry: the page names the edition ("tarvol",
// "tarvol2" or "tarvol3"); the program runs it on the page's platform, as
// each Linux program runs its own on the terminal, and tells the page what
// it is doing, for the page's status line and controls.
#include <string_view>

#include "engine/random.h"
#include "platform/web/page_bridge.h"
#include "platform/web/web_machine.h"
#include "programs/editions.h"
#include "runtime/run_program.h"
#include "services/code_location.h"
#include "services/error_messages.h"
#include "services/program_end.h"

namespace {

const tarvol::Edition& EditionNamed(std::string_view name) {
  if (name == "tarvol") return tarvol::kFirstEdition;
  if (name == "tarvol2") return tarvol::kSecondEdition;
  return tarvol::kThirdEdition;
}

// What the program is doing, by the names page_bridge.h gives.
void TellPage(const char* state, tarvol::ErrorCode code = tarvol::kNormalEnd) {
  const std::string_view message = code == tarvol::kNormalEnd ? std::string_view{} : tarvol::ErrorMessage(code);
  tarvol_page_state(state, code, message.data(), message.size());
}

// Runs one operation; an end it raises is told to the page, and located at
// the main sequence's call (`return_address`) rather than at this layer's.
template <typename Call>
decltype(auto) Reported(const void* return_address, Call&& call) {
  try {
    return call();
  } catch (tarvol::ProgramEnd& end) {
    if (end.located) end.location = tarvol::CodeOffset(return_address);
    TellPage("ending", end.error_code);
    throw;
  }
}

// The main sequence's operations, passed on unchanged, and the page told
// when the prompt waits, when the melody starts and how the sequence ends.
// An error is located at the main sequence's call, as without this layer.
class PageReportingOperations final : public tarvol::ServiceOperations {
 public:
  explicit PageReportingOperations(tarvol::ServiceOperations& ops) : ops_(ops) {}

  tarvol::Single DrawIndex(tarvol::Single n) override { return ops_.DrawIndex(n); }
  tarvol::Whole PromptSeed() override {
    TellPage("asking");
    song_ = Reported(__builtin_return_address(0), [&] { return ops_.PromptSeed(); });
    return song_;
  }
  tarvol::Whole RoundToWhole(tarvol::Single x) override {
    return Reported(__builtin_return_address(0), [&] { return ops_.RoundToWhole(x); });
  }
  void PlayTone(tarvol::Whole frequency, tarvol::Single duration) override {
    if (!playing_) {
      tarvol_page_song(song_);
      TellPage("playing");
    }
    playing_ = true;
    Reported(__builtin_return_address(0), [&] { ops_.PlayTone(frequency, duration); });
  }
  tarvol::KeyText PollKey() override {
    return Reported(__builtin_return_address(0), [&] { return ops_.PollKey(); });
  }
  void PrintLine(std::string_view text) override {
    Reported(__builtin_return_address(0), [&] { ops_.PrintLine(text); });
  }
  void PrintText(std::string_view text) override {
    Reported(__builtin_return_address(0), [&] { ops_.PrintText(text); });
  }
  [[noreturn]] void EndProgram() override {
    Reported(__builtin_return_address(0), [&] { ops_.EndProgram(); });
    __builtin_unreachable();
  }
  [[noreturn]] void RaiseError(int number) override {
    Reported(__builtin_return_address(0), [&] { ops_.RaiseError(number); });
    __builtin_unreachable();
  }

 private:
  tarvol::ServiceOperations& ops_;
  // The song the melody plays: the one the prompt accepted, or the
  // generator's first (the first edition asks for none).
  tarvol::Whole song_ = tarvol::SongOfState(tarvol::kDefaultRandomState);
  bool playing_ = false;
};

}  // namespace

int main() {
  char name[16] = {};
  tarvol_page_edition(name, sizeof name);
  const tarvol::Edition& edition = EditionNamed(name);
  tarvol::platform::WebMachine machine;
  return tarvol::RunProgram(
      edition.module_name,
      [&edition](tarvol::ServiceOperations& ops) {
        PageReportingOperations reporting(ops);
        tarvol::RunMainSequence(edition, reporting);
      },
      machine.Ports(), machine);
}
