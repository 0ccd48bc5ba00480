// Checks that this machine computes every song exactly as every other does:
// that its arithmetic rounds each operation on Singles once, and that long
// walks of a few songs give their frozen digests, which are the tones this
// engine computes on x86-64. Built from the engine alone, so that it also
// runs on machines of other kinds (scripts/cross-check builds it for them and
// runs it under emulation). Prints one line per check and exits 1 if any
// check fails.

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "engine/single.h"
#include "engine/tone_digest.h"

namespace tarvol {
namespace {

// a * a - c for a = 1 + 2^-12 and c = 1 + 2^-11. The exact product is
// c + 2^-24, halfway between c and the next Single up, so rounded to a Single
// it is c (ties to even) and the difference is 0. Fused into one multiply-add,
// or held in a register wider than a Single, the product keeps its 2^-24 and
// so does the difference. The operands pass through volatile objects so that
// the compiler cannot fold the expression away.
Single ProductResidue() {
  volatile Single a_stored = 1 + 0x1p-12f, c_stored = 1 + 0x1p-11f;
  const Single a = a_stored, c = c_stored;
  volatile Single residue = a * a - c;
  return residue;
}

bool CheckArithmetic() {
  const Single residue = ProductResidue();
  if (BitsOf(residue) == 0) {
    std::printf("arithmetic: every product rounded to a Single: ok\n");
    return true;
  }
  std::printf("arithmetic: FAILED: a * a - c gave 0x%08" PRIX32
              ", not 0: this build fuses multiply-adds or keeps extended precision\n",
              BitsOf(residue));
  return false;
}

struct FrozenSong {
  std::optional<Whole> song;  // empty: the default state, song number 1280
  std::uint64_t digest;       // of the tones walked
  int error;                  // how the walk ends: 0 after all 100000 tones
  std::uint64_t error_tone;   // with an error: the tone at which it is raised
};

constexpr std::uint64_t kTones = 100000;

// A song number is forever. 13116 is walked on although, played, its 29th
// tone, below 37 Hz, would raise Illegal function call; 7750's Pitch grows
// until rounding it overflows.
constexpr FrozenSong kFrozenSongs[] = {
    {std::nullopt, 1782703519771238480u, 0, 0},
    {0, 447118597267363645u, 0, 0},
    {-1, 13107945215875008639u, 0, 0},
    {12345, 15780394542900010857u, 0, 0},
    {-32768, 16629302983702388736u, 0, 0},
    {13116, 1565366077152264835u, 0, 0},
    {7750, 6777865321899965172u, kOverflow, 6131},
};

bool CheckSong(const FrozenSong& frozen) {
  const SongDigest walked = DigestSong(frozen.song, kTones);
  const bool same = walked.digest == frozen.digest && walked.end.error == frozen.error &&
                    walked.end.tone_index == frozen.error_tone;
  std::printf("song %d: digest %" PRIu64 ", error %d at tone %" PRIu64 ": %s\n", frozen.song.value_or(1280),
              walked.digest, walked.end.error, walked.end.tone_index, same ? "ok" : "FAILED");
  if (!same) {
    std::printf("  frozen: digest %" PRIu64 ", error %d at tone %" PRIu64 "\n", frozen.digest, frozen.error,
                frozen.error_tone);
  }
  return same;
}

}  // namespace
}  // namespace tarvol

int main() {
  int failed = tarvol::CheckArithmetic() ? 0 : 1;
  for (const tarvol::FrozenSong& song : tarvol::kFrozenSongs) {
    if (!tarvol::CheckSong(song)) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
