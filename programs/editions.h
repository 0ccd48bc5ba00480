#pragma once
// The three editions of the player and their main sequences: tables, banner
// and song number (second and third), motif, walk, farewell (third), end.

#include <array>
#include <string_view>

#include "services/service_operations.h"

namespace tarvol {

struct Edition {
  std::string_view name;         // "TARVOL", "TARVOL2", "TARVOL3"
  std::string_view module_name;  // the name padded to 8 characters, for error reports
  bool asks_song_number;
  bool says_farewell;
};

inline constexpr Edition kFirstEdition{"TARVOL", "TARVOL  ", false, false};
inline constexpr Edition kSecondEdition{"TARVOL2", "TARVOL2 ", true, false};
inline constexpr Edition kThirdEdition{"TARVOL3", "TARVOL3 ", true, true};

inline constexpr std::array<std::string_view, 5> kBanner = {
    "Melodrift By Dorvin Ostrevan !",   "http://www.example.org/melodrift/", "dorvin.ostrevan@example.org", "",
    "Please enter a song number now !",
};

inline constexpr std::array<std::string_view, 7> kFarewell = {
    "I would like to thank my parents for making this program possible.",
    "The original design was coded by my father, Pelkin Ostrevan for a",
    "Commodore Pet (I think?).  It ran while the screen refresh cycle",
    "was busy and allowed a program runner to tell if the computer had",
    "suffered a catastrophic failure.",
    " Thanks for tuning in !",
    "  (Signed) Dorvin O",
};

// Runs the edition's main sequence to its end: it does not come back, but ends with
// EndProgram, or a run-time error ends it earlier).
void RunMainSequence(const Edition& edition, ServiceOperations& ops);

}  // namespace tarvol
