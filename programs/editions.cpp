/*
 * Hands the banner and seed prompt to RunSong as a callback, then prints any farewell once RunSong
 * returns, and finishes with EndProgram.
 */
#include "programs/editions.h"

#include "engine/song_walk.h"

namespace tarvol {

void RunMainSequence(const Edition& edition, ServiceOperations& ops) {
  RunSong(ops, [&] {
    if (!edition.asks_song_number) return;
    for (std::string_view line : kBanner) ops.PrintLine(line);
    ops.PromptSeed();
  });
  if (edition.says_farewell) {
    for (std::string_view line : kFarewell) ops.PrintLine(line);
  }
  ops.EndProgram();
}

}  // namespace tarvol
