#include "engine/song_course.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "engine/melody.h"
#include "engine/numeric.h"
#include "engine/random.h"
#include "engine/song_course_lanes.h"
#include "engine/song_walk.h"

namespace tarvol {

namespace {

using song_course_detail::CycleStart;
using song_course_detail::LaneFeed;
using song_course_detail::LaneSong;
using song_course_detail::LaneTables;

constexpr std::uint64_t kCycleTones = 64;
constexpr Single kNoPitch = std::numeric_limits<Single>::infinity();

struct Stop {
  int error;
};

struct Poll {
  bool key = false;
  bool empty() const { return !key; }
};

// The readable walk's operations for a song walked on from a cycle's start:
// tones counted from the cycle's first, the range of their frequencies kept.
class ResumedWalk {
 public:
  ResumedWalk(std::uint64_t tones_before, std::uint64_t count, ToneRefusal refusal)
      : played_(tones_before), count_(count), refusal_(refusal) {}

  Single DrawIndex(Single n) { return generator.DrawIndex(n); }
  Whole RoundToWhole(Single x) {
    const auto whole = RoundHalfEvenToWhole(x);
    if (!whole) RaiseError(kOverflow);
    return *whole;
  }
  void PlayTone(Whole frequency, Single) {
    lowest = std::min(lowest, frequency);
    highest = std::max(highest, frequency);
    if (frequency < refusal_.below) RaiseError(refusal_.error);
    ++played_;
  }
  Poll PollKey() const { return {played_ >= count_}; }
  void PrintText(std::string_view) {}
  [[noreturn]] void RaiseError(int number) { throw Stop{number}; }

  std::uint64_t played() const { return played_; }

  RandomGenerator generator;
  Whole lowest = 32767, highest = -32768;

 private:
  std::uint64_t played_;
  std::uint64_t count_;
  ToneRefusal refusal_;
};

// The note and interval tables, built once by the readable code.
const Melody& Tables() {
  static const Melody tables = [] {
    Melody melody;
    ResumedWalk operations(0, 0, {});
    BuildTables(melody, operations);
    return melody;
  }();
  return tables;
}

void AddRange(SongCourse& course, Whole lowest, Whole highest) {
  if (lowest > highest) return;
  course.lowest = std::min(course.lowest.value_or(lowest), lowest);
  course.highest = std::max(course.highest.value_or(highest), highest);
}

// Walks on from `start` by the readable walk to the song's `count`th tone or
// its error, adding to `course`.
void FinishCourse(SongCourse& course, const CycleStart& start, std::uint64_t count, ToneRefusal refusal) {
  ResumedWalk operations(start.tones_before, count, refusal);
  operations.generator.SetRandomState(start.random_state);
  Melody melody = Tables();
  melody.Pitch = start.pitch;
  melody.PitchCeiling = kPitchCeiling;
  melody.PitchFloor = kPitchFloor;
  std::copy(start.motif.begin(), start.motif.end(), melody.Motif.begin() + 1);
  course.tones = count;
  if (start.tones_before < count) {
    try {
      WalkCycles(melody, operations);
    } catch (const Stop& stop) {
      course.error = stop.error;
      course.error_tone = operations.played() + 1;
      course.tones = operations.played();
    }
  }
  AddRange(course, operations.lowest, operations.highest);
}

// The feed of one batch walk: songs from `next`, courses to `done`.
class CourseFeed final : public LaneFeed {
 public:
  CourseFeed(const std::function<std::optional<Whole>()>& next, std::uint64_t tones, ToneRefusal refusal,
             const std::function<void(const SongCourse&)>& done)
      : next_(next), tones_(tones), refusal_(refusal), done_(done) {}

  std::optional<LaneSong> NextSong() override {
    for (;;) {
      const std::optional<Whole> song = next_();
      if (!song) return std::nullopt;
      LaneSong lane;
      lane.song = *song;
      lane.cycles = tones_ / kCycleTones;
      ResumedWalk operations(0, tones_, refusal_);
      operations.generator.SeedGenerator(*song);
      Melody melody = Tables();
      BuildMotif(melody, operations);
      lane.start.pitch = kStartPitch;
      lane.start.random_state = operations.generator.RandomState();
      std::copy(melody.Motif.begin() + 1, melody.Motif.end(), lane.start.motif.begin());
      if (lane.cycles > 0) return lane;
      // Less than a cycle: the readable walk alone.
      Finish(*song, lane.start, kNoPitch, -kNoPitch);
    }
  }

  void Finish(Whole song, const CycleStart& start, Single lowest, Single highest) override {
    SongCourse course;
    course.song = song;
    if (lowest <= highest) {
      // Pitches of whole cycles without error: they round within range.
      AddRange(course, *RoundHalfEvenToWhole(lowest), *RoundHalfEvenToWhole(highest));
    }
    FinishCourse(course, start, tones_, refusal_);
    done_(course);
  }

 private:
  const std::function<std::optional<Whole>()>& next_;
  std::uint64_t tones_;
  ToneRefusal refusal_;
  const std::function<void(const SongCourse&)>& done_;
};

LaneTables LaneTablesOf(const Melody& melody) {
  LaneTables tables;
  std::copy(melody.IntervalTable.begin() + 1, melody.IntervalTable.end(), tables.interval.begin());
  return tables;
}

// Four vectors at a time: enough independent chains to keep the divider busy
// while each one waits for its last multiply.
constexpr int kGroups = 4;

void WalkLanesOf1(const LaneTables& tables, Single below, LaneFeed& feed) {
  song_course_detail::WalkLanes<1, kGroups>(tables, below, feed);
}
void WalkLanesOf4(const LaneTables& tables, Single below, LaneFeed& feed) {
  song_course_detail::WalkLanes<4, kGroups>(tables, below, feed);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TARVOL_LANES_OF_8 1
// AVX2 for this function alone, chosen at run time by a plain test of the
// processor (no resolver run at load time, so sanitized builds keep it); no
// FMA (a separate feature, and the build forbids contraction anyway).
__attribute__((target("avx2"))) void WalkLanesOf8(const LaneTables& tables, Single below, LaneFeed& feed) {
  song_course_detail::WalkLanes<8, kGroups>(tables, below, feed);
}
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

SongCourse WalkCourse(Whole song, std::uint64_t tones, ToneRefusal refusal) {
  SongCourse course;
  course.song = song;
  Whole lowest = 32767, highest = -32768;
  const WalkEnd end = WalkSong(song, tones, [&](const WalkedTone& tone) {
    lowest = std::min(lowest, tone.frequency);
    highest = std::max(highest, tone.frequency);
    return tone.frequency < refusal.below ? refusal.error : 0;
  });
  course.error = end.error;
  course.error_tone = end.tone_index;
  course.tones = end.error != 0 ? end.tone_index - 1 : tones;
  AddRange(course, lowest, highest);
  return course;
}

std::vector<int> LaneWidths() {
  std::vector<int> widths = {1, 4};
#if defined(TARVOL_LANES_OF_8)
  if (HasAvx2()) widths.push_back(8);
#endif
  return widths;
}

void WalkCoursesInLanes(const std::function<std::optional<Whole>()>& next, std::uint64_t tones,
                        ToneRefusal refusal, const std::function<void(const SongCourse&)>& done, int lanes) {
  if (lanes == 0) lanes = LaneWidths().back();
  CourseFeed feed(next, tones, refusal, done);
  const LaneTables tables = LaneTablesOf(Tables());
  const auto below = static_cast<Single>(refusal.below);
  if (lanes == 1) return WalkLanesOf1(tables, below, feed);
#if defined(TARVOL_LANES_OF_8)
  if (lanes == 8 && HasAvx2()) return WalkLanesOf8(tables, below, feed);
#endif
  WalkLanesOf4(tables, below, feed);
}

}  // namespace tarvol
