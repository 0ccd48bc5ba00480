// Checks that the batch walk gives the readable walk's course for a spread of
// songs at every lane width this machine runs: the vector form compiled for
// each instruction set the processor has (SSE2, NEON, AVX2, AVX-512, or plain
// scalar code). Built from the engine alone, like same_melody_check, so that
// it runs on machines of other kinds too (scripts/cross-check). Prints one
// line per lane width and exits 1 if any course differs.

#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "engine/song_course.h"

namespace tarvol {
namespace {

constexpr std::uint64_t kTones = 20000;
constexpr ToneRefusal kRefusal{37, kIllegalFunctionCall};

bool Same(const SongCourse& a, const SongCourse& b) {
  return a.song == b.song && a.tones == b.tones && a.error == b.error && a.error_tone == b.error_tone &&
         a.lowest == b.lowest && a.highest == b.highest;
}

// Every 97th song, and the two songs frozen with an error: 13116 is refused
// at its 29th tone, 7750 overflows at its 6131st.
std::vector<Whole> Songs() {
  std::vector<Whole> songs = {13116, 7750};
  for (int song = -32768; song <= 32767; song += 97) songs.push_back(static_cast<Whole>(song));
  return songs;
}

bool CheckWidth(int lanes, const std::map<Whole, SongCourse>& readable) {
  const std::vector<Whole> songs = Songs();
  std::size_t next = 0;
  int differ = 0, walked = 0;
  WalkCoursesInLanes(
      [&]() -> std::optional<Whole> {
        if (next == songs.size()) return std::nullopt;
        return songs[next++];
      },
      kTones, kRefusal,
      [&](const SongCourse& course) {
        ++walked;
        const SongCourse& expected = readable.at(course.song);
        if (Same(course, expected)) return;
        if (++differ <= 5) {
          std::printf("  song %d: lanes give %" PRIu64 " tones, error %d at tone %" PRIu64
                      "; the readable walk %" PRIu64 " tones, error %d at tone %" PRIu64 "\n",
                      course.song, course.tones, course.error, course.error_tone, expected.tones, expected.error,
                      expected.error_tone);
        }
      },
      lanes);
  const bool ok = differ == 0 && walked == static_cast<int>(songs.size());
  std::printf("batch walk, %d lane%s: %d songs at %" PRIu64 " tones: %s\n", lanes, lanes == 1 ? "" : "s", walked,
              kTones, ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace
}  // namespace tarvol

int main() {
  std::map<tarvol::Whole, tarvol::SongCourse> readable;
  int errors = 0;
  for (tarvol::Whole song : tarvol::Songs()) {
    const tarvol::SongCourse course = tarvol::WalkCourse(song, tarvol::kTones, tarvol::kRefusal);
    errors += course.error != 0;
    readable.emplace(song, course);
  }
  std::printf("readable walk: %zu songs, %d of them ending in an error\n", readable.size(), errors);
  int failed = 0;
  for (int lanes : tarvol::LaneWidths()) {
    if (!tarvol::CheckWidth(lanes, readable)) ++failed;
  }
  return failed == 0 && errors >= 2 ? 0 : 1;
}
