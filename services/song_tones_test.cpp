/*
 * Checks the song lister on whole walks: the default state must give the same melody as song 1280,
 * and a walk that fails must report the tone it failed on.
 */
#include "services/song_tones.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvol {
namespace {

TEST(SongTones, FirstEditionIsSong1280) {
  std::vector<RequestedTone> first, song;
  ListSongTones(std::nullopt, 5000, [&](const RequestedTone& t) { first.push_back(t); });
  ListSongTones(1280, 5000, [&](const RequestedTone& t) { song.push_back(t); });
  ASSERT_EQ(first.size(), 5000u);
  ASSERT_EQ(song.size(), 5000u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    // Comparing the bits of the unrounded pitch catches differences that rounding to whole hertz
    // would hide.
    ASSERT_EQ(first[i].pitch_bits, song[i].pitch_bits) << i;
  }
  EXPECT_EQ(first[0].frequency, 440);
  // 440.0 as a single-precision bit pattern.
  EXPECT_EQ(first[0].pitch_bits, 0x43DC0000u);
  EXPECT_EQ(first[0].divisor, 2711);
  EXPECT_EQ(first[0].index, 1u);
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
    // The failing tone never reaches the callback: song 13116 fails at tone 29, so 28 are listed.
    EXPECT_EQ(listed, c.tone - 1) << c.song;
  }
}

}  // namespace
}  // namespace tarvol
