#pragma once
// One number for a long stretch of a song: FNV-1a over each tone's frequency
// and the bits of the Pitch that rounded to it, so that a change in any bit of
// any tone changes the digest. Frozen digests are how a song number is held
// to its melody, on this machine and on every other.

#include <cstdint>
#include <optional>

#include "engine/single.h"
#include "engine/song_walk.h"

namespace tarvol {

class ToneDigest {
 public:
  void Add(Whole frequency, Single pitch) {
    AddWord(static_cast<std::uint16_t>(frequency));
    AddWord(BitsOf(pitch));
  }
  std::uint64_t value() const { return value_; }

 private:
  // Little-endian byte order whatever the machine's, so that every machine
  // digests the same bytes.
  void AddWord(std::uint32_t word) {
    for (int byte = 0; byte < 4; ++byte) {
      value_ ^= (word >> (8 * byte)) & 0xFF;
      value_ *= 0x100000001b3u;
    }
  }

  std::uint64_t value_ = 0xcbf29ce484222325u;
};

struct SongDigest {
  std::uint64_t digest = 0;  // of the tones walked
  WalkEnd end;               // how the walk ended
};

// The digest of the first `count` tones the engine walks for `song` (empty:
// song number 1280's default state), or of those before the walk ends.
inline SongDigest DigestSong(std::optional<Whole> song, std::uint64_t count) {
  ToneDigest digest;
  const WalkEnd end = WalkSong(song, count, [&](const WalkedTone& tone) {
    digest.Add(tone.frequency, tone.pitch);
    return 0;
  });
  return {digest.value(), end};
}

}  // namespace tarvol
