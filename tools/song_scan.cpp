#include "tools/song_scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/song_course.h"
#include "services/song_tones.h"
#include "services/tone_request.h"

namespace tarvol {

SongSummary ScanSong(Whole song, std::uint64_t tones) {
  SongSummary summary;
  summary.song = song;
  Whole lowest = 32767, highest = -32768;
  const SongListingEnd end = ListSongTones(song, tones, [&](const RequestedTone& tone) {
    lowest = std::min(lowest, tone.frequency);
    highest = std::max(highest, tone.frequency);
  });
  if (end.frequency) {
    lowest = std::min(lowest, *end.frequency);
    highest = std::max(highest, *end.frequency);
  }
  summary.error = end.error;
  summary.error_tone = end.tone_index;
  summary.tones = end.error != 0 ? end.tone_index - 1 : tones;
  if (lowest <= highest) {
    summary.lowest = lowest;
    summary.highest = highest;
  }
  return summary;
}

void ScanSongs(Whole from, Whole to, std::uint64_t tones, unsigned jobs,
               const std::function<void(const SongSummary&)>& row, const std::function<void(double)>& progress) {
  if (to < from) return;
  const std::size_t count = static_cast<std::size_t>(to - from) + 1;
  // Each thread walks songs side by side in vector lanes, taking the next
  // song whenever a lane's song ends: some end after a few tones, others
  // play all of them.
  std::vector<SongSummary> summaries(count);
  std::vector<unsigned char> done(count, 0);
  std::atomic<std::size_t> next = 0;
  // The row writer is woken for a batch of rows, not for each song: a song
  // of few tones takes microseconds, and a wake for each would cost more
  // than its walk. Guarded by `mutex`: done, finished_count, awaited.
  constexpr std::size_t kBatch = 256;
  std::size_t finished_count = 0;
  std::size_t awaited = 0;  // the first row not written yet
  std::mutex mutex;
  std::condition_variable finished;
  // Whether the rows from `first` on make a batch (or are all the rest).
  const auto batch_ready = [&](std::size_t first) {
    if (finished_count == count) return true;
    const std::size_t want = std::min(kBatch, count - first);
    std::size_t run = 0;
    while (run < want && done[first + run] != 0) ++run;
    return run == want;
  };
  // PlayTone's one refusal at the walk's duration: a frequency below 37.
  const ToneRefusal refusal{kLowestFrequency, kIllegalFunctionCall};
  auto work = [&] {
    WalkCoursesInLanes(
        [&]() -> std::optional<Whole> {
          const std::size_t i = next.fetch_add(1);
          if (i >= count) return std::nullopt;
          return static_cast<Whole>(from + static_cast<int>(i));
        },
        tones, refusal,
        [&](const SongCourse& course) {
          const auto i = static_cast<std::size_t>(course.song - from);
          summaries[i] = {course.song, course.tones, course.error, course.error_tone, course.lowest, course.highest};
          bool wake = false;
          {
            std::lock_guard<std::mutex> lock(mutex);
            done[i] = 1;
            ++finished_count;
            // Only a song that can complete the awaited batch wakes the writer.
            wake = finished_count == count || (i >= awaited && i < awaited + kBatch && batch_ready(awaited));
          }
          if (wake) finished.notify_one();
        });
  };
  std::vector<std::thread> threads;
  const unsigned workers = std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(std::min<std::size_t>(count, 1024)));
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  try {
    // The rows in order, a batch at a time.
    for (std::size_t i = 0; i < count;) {
      std::size_t ready = i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        awaited = i;
        finished.wait(lock, [&] { return batch_ready(i); });
        while (ready < count && done[ready] != 0) ++ready;
      }
      for (; i < ready; ++i) row(summaries[i]);
      if (progress) progress(static_cast<double>(i) / static_cast<double>(count));
    }
  } catch (...) {
    // A row that could not be taken: the songs not begun are left.
    next = count;
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace tarvol
