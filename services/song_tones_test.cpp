#include "services/song_tones.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvol {
namespace {

// FNV-1a over each tone's frequency and Pitch bits: one number that changes
// with any bit of any tone.
struct ToneDigest {
  std::uint64_t value = 0xcbf29ce484222325u;
  void Add(std::uint32_t word) {
    for (int byte = 0; byte < 4; ++byte) {
      value ^= (word >> (8 * byte)) & 0xFF;
      value *= 0x100000001b3u;
    }
  }
  void operator()(const RequestedTone& tone) {
    Add(static_cast<std::uint16_t>(tone.frequency));
    Add(tone.pitch_bits);
  }
};

TEST(SongTones, FirstEditionIsSong1280) {
  std::vector<RequestedTone> first, song;
  ListSongTones(std::nullopt, 5000, [&](const RequestedTone& t) { first.push_back(t); });
  ListSongTones(1280, 5000, [&](const RequestedTone& t) { song.push_back(t); });
  ASSERT_EQ(first.size(), 5000u);
  ASSERT_EQ(song.size(), 5000u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i].pitch_bits, song[i].pitch_bits) << i;
  }
  EXPECT_EQ(first[0].frequency, 440);
  EXPECT_EQ(first[0].pitch_bits, 0x43DC0000u);
  EXPECT_EQ(first[0].divisor, 2711);
  EXPECT_EQ(first[0].index, 1u);
}

// Frozen digests of the first 100000 tones: a song number is forever.
TEST(SongTones, GoldenDigestsOfLongWalks) {
  struct Case {
    std::optional<Whole> song;
    std::uint64_t digest;
  } cases[] = {
      {std::nullopt, 1782703519771238480u},
      {0, 447118597267363645u},
      {-1, 13107945215875008639u},
      {12345, 15780394542900010857u},
      {-32768, 16629302983702388736u},
  };
  for (const Case& c : cases) {
    ToneDigest digest;
    const SongListingEnd end = ListSongTones(c.song, 100000, digest);
    EXPECT_EQ(end.error, 0);
    EXPECT_EQ(digest.value, c.digest) << (c.song ? *c.song : 1280);
  }
}

TEST(SongTones, WalksThatEndInARunTimeError) {
  struct Case {
    Whole song;
    int error;
    std::uint64_t tone;
  } cases[] = {{13116, 5, 29}, {7750, 6, 6131}};
  for (const Case& c : cases) {
    std::uint64_t listed = 0;
    const SongListingEnd end = ListSongTones(c.song, 100000, [&](const RequestedTone&) { ++listed; });
    EXPECT_EQ(end.error, c.error) << c.song;
    EXPECT_EQ(end.tone_index, c.tone) << c.song;
    EXPECT_EQ(listed, c.tone - 1) << c.song;
  }
}

}  // namespace
}  // namespace tarvol
