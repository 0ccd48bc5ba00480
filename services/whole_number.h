#pragma once
// ParseWholeNumber: the song number of one typed line, which must hold
// exactly one whole number from -32768 to 32767 and nothing else but blanks.

#include <string_view>

#include "engine/single.h"

namespace tarvol {

struct WholeNumberLine {
  bool accepted = false;
  Whole value = 0;  // the number, when accepted
  // When rejected: 0 (no message), kOverflow or kTypeMismatch, the run-time
  // error the number reader raised, whose message the seed prompt shows.
  int error = 0;
};

// An empty line, or one of blanks only, reads as 0 and is accepted.
WholeNumberLine ParseWholeNumber(std::string_view line);

}  // namespace tarvol
