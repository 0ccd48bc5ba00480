#pragma once
// The seed prompt: asks for the song number until a line holds exactly one
// whole number from -32768 to 32767, then seeds the generator with it.

#include "engine/random.h"

namespace tarvol {

class Console;
class LineEditor;

class SeedPrompt {
 public:
  SeedPrompt(Console& console, LineEditor& editor, RandomGenerator& generator);

  // Writes the question, then reads lines after "? " until one is accepted;
  // a rejected line is followed by an empty row, the reader's message if it
  // had one ("Overflow", "Type mismatch"), and "Redo from start". Exactly one
  // SeedGenerator call, with the accepted number, before returning it.
  Whole PromptSeed();

 private:
  Console& console_;
  LineEditor& editor_;
  RandomGenerator& generator_;
};

}  // namespace tarvol
