/*
 * Checks the song scan at two levels. Known songs pin down what ScanSong reports: tones played,
 * the error and its tone, and the range of frequencies. ScanSongs is then compared with ScanSong,
 * first over a few songs at several thread counts, then over long ranges through a shared helper
 * that runs both walks and compares their rows field by field.
 */
#include "tools/song_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarvol {
namespace {

TEST(ScanSong, TheEndAndTheRangeOfASong) {
  const SongSummary error5 = ScanSong(13116, 20000);
  EXPECT_EQ(error5.tones, 28u);
  // The tone that raises the error is not counted as played, so error_tone is tones + 1: 28 and 29
  // here.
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
  // With no tone asked for, the running lowest stays above the running highest, and both fields
  // are left empty.
  EXPECT_FALSE(ScanSong(1280, 0).lowest.has_value());
}

TEST(ScanSongs, EveryThreadCountGivesTheRowsInSongOrder) {
  std::vector<SongSummary> alone;
  for (int song = -20; song <= 20; ++song) alone.push_back(ScanSong(static_cast<Whole>(song), 2000));
  // 41 songs are fewer than one batch of 256 rows, so the writer waits for all 41 before the first
  // row, whatever the thread count.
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

// The rows of ScanSongs (the batch walk) against ScanSong (the readable
// walk) for songs `from` to `to`, the readable walk spread over the cores too.
void ExpectTheReadableWalksRows(Whole from, Whole to, std::uint64_t tones) {
  std::vector<Whole> songs;
  // The int counter can step past 32767, the last song of the full range, and so end the loop.
  for (int song = from; song <= to; ++song) songs.push_back(static_cast<Whole>(song));
  std::vector<SongSummary> readable(songs.size());
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back([&] {
      // fetch_add gives each index to one thread only, so the threads write separate elements
      // without a lock; the joins come before any read.
      for (std::size_t i; (i = next.fetch_add(1)) < songs.size();) readable[i] = ScanSong(songs[i], tones);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<SongSummary> batch;
  const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  // Rows arrive on the calling thread, so push_back needs no lock.
  ScanSongs(from, to, tones, jobs, [&](const SongSummary& row) { batch.push_back(row); });
  ASSERT_EQ(batch.size(), readable.size());
  int errors = 0, mismatches = 0;
  for (std::size_t i = 0; i < readable.size(); ++i) {
    const SongSummary &a = batch[i], &b = readable[i];
    errors += b.error != 0;
    const bool same = a.song == b.song && a.tones == b.tones && a.error == b.error && a.error_tone == b.error_tone &&
                      a.lowest == b.lowest && a.highest == b.highest;
    // Every mismatch is counted, but only the first ten are printed.
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << "song " << b.song << ": batch " << a.tones << " tones, error " << a.error << " at "
                    << a.error_tone << ", " << a.lowest.value_or(0) << ".." << a.highest.value_or(0) << "; readable "
                    << b.tones << " tones, error " << b.error << " at " << b.error_tone << ", " << b.lowest.value_or(0)
                    << ".." << b.highest.value_or(0);
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(errors, 0) << "the songs meet run-time errors";
}

TEST(ScanSongs, EverySongAt20000TonesGivesTheReadableWalksRow) { ExpectTheReadableWalksRows(-32768, 32767, 20000); }

// 300 songs, a third of which end in an error within the million.
TEST(ScanSongs, SongsAtAMillionTonesGiveTheReadableWalksRows) { ExpectTheReadableWalksRows(-150, 149, 1'000'000); }

}  // namespace
}  // namespace tarvol
