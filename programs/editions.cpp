#include "programs/editions.h"

#include "engine/melody.h"

namespace tarvol {

void RunMainSequence(const Edition& edition, ServiceOperations& ops) {
  Melody melody;
  // The tables come before any output, and the motif after the seed, so that
  // the song number alone decides the melody.
  BuildTables(melody, ops);
  if (edition.asks_song_number) {
    for (std::string_view line : kBanner) ops.PrintLine(line);
    ops.PromptSeed();
  }
  BuildMotif(melody, ops);
  Walk(melody, ops);
  if (edition.says_farewell) {
    for (std::string_view line : kFarewell) ops.PrintLine(line);
  }
  ops.EndProgram();
}

}  // namespace tarvol
