#pragma once
// A song played, as melodrift's commands that play it run it: the real engine
// against the players' service operations, minus the screen and the seed
// prompt. A command says how a tone is played and when the walk is to end
// (its key poll); everything else is the players' own rule.

#include <optional>

#include "engine/numeric.h"
#include "engine/random.h"
#include "engine/song_walk.h"
#include "services/program_end.h"
#include "services/service_operations.h"

namespace tarvol::tools {

// Draws from `generator`, rounds as the players do (error 6 outside the
// whole numbers), prints nothing, prompts for nothing; the ends throw
// ProgramEnd, as in the players.
class PlayedSongOperations : public ServiceOperations {
 public:
  explicit PlayedSongOperations(RandomGenerator& generator) : generator_(generator) {}

  Single DrawIndex(Single n) override { return generator_.DrawIndex(n); }
  Whole PromptSeed() override { return 0; }  // never asked: the song is set
  Whole RoundToWhole(Single x) override {
    return RoundToWholeOrRaise(x, [this](int error) { RaiseError(error); });
  }
  void PrintLine(std::string_view) override {}
  void PrintText(std::string_view) override {}
  [[noreturn]] void EndProgram() override { tarvol::EndProgram(); }
  [[noreturn]] void RaiseError(int number) override { tarvol::RaiseError(number); }

 private:
  RandomGenerator& generator_;
};

// RunSong with the generator seeded with `song` (empty: left in its default
// state, the melody of song 1280). Returns 0, or the run-time error that
// ended the song.
inline ErrorCode WalkPlayedSong(std::optional<Whole> song, RandomGenerator& generator, ServiceOperations& operations,
                                bool walk = true) {
  try {
    RunSong(operations, SeedWith(generator, song), walk);
  } catch (const ProgramEnd& end) {
    return end.error_code;
  }
  return kNormalEnd;
}

}  // namespace tarvol::tools
