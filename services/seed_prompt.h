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
  void PromptSeed();
};

}  // namespace tarvol
