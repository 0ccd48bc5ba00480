#include "tools/song_scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvol {
namespace {

TEST(ScanSong, TheEndAndTheRangeOfASong) {
  const SongSummary error5 = ScanSong(13116, 20000);
  EXPECT_EQ(error5.tones, 28u);
  EXPECT_EQ(error5.error, 5);
  EXPECT_EQ(error5.error_tone, 29u);
  EXPECT_EQ(error5.lowest, Whole{35});  // the refused request
  const SongSummary error6 = ScanSong(7750, 20000);
  EXPECT_EQ(error6.tones, 6130u);
  EXPECT_EQ(error6.error, 6);
  EXPECT_EQ(error6.error_tone, 6131u);
  const SongSummary first = ScanSong(1280, 16);
  EXPECT_EQ(first.tones, 16u);
  EXPECT_EQ(first.error, 0);
  // The first edition's first sixteen tones go from 392 to 1244 Hz.
  EXPECT_EQ(first.lowest, Whole{392});
  EXPECT_EQ(first.highest, Whole{1244});
  EXPECT_FALSE(ScanSong(1280, 0).lowest.has_value());
}

TEST(ScanSongs, EveryThreadCountGivesTheRowsInSongOrder) {
  std::vector<SongSummary> alone;
  for (int song = -20; song <= 20; ++song) alone.push_back(ScanSong(static_cast<Whole>(song), 2000));
  for (unsigned jobs : {1u, 3u, 16u}) {
    std::vector<int> songs, tones, errors;
    ScanSongs(-20, 20, 2000, jobs, [&](const SongSummary& row) {
      songs.push_back(row.song);
      tones.push_back(static_cast<int>(row.tones));
      errors.push_back(row.error);
    });
    ASSERT_EQ(songs.size(), alone.size()) << jobs;
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(songs[i], alone[i].song);
      EXPECT_EQ(tones[i], static_cast<int>(alone[i].tones));
      EXPECT_EQ(errors[i], alone[i].error);
    }
  }
}

}  // namespace
}  // namespace tarvol
