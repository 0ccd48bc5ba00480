#include "engine/song_course.h"

#include <algorithm>
#include <limits>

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

// The tones' frequencies kept as a range, the refused request included; a
// frequency below `refusal.below` refused.
struct ToneRange {
  ToneRefusal refusal;
  Whole lowest = 32767, highest = -32768;

  int operator()(const WalkedTone& tone) {
    lowest = std::min(lowest, tone.frequency);
    highest = std::max(highest, tone.frequency);
    return tone.frequency < refusal.below ? refusal.error : 0;
  }
};

// The note and interval tables, built once by the readable code.
const Melody& Tables() {
  static const Melody tables = [] {
    Melody melody;
    RandomGenerator generator;
    ToneRange range{};
    WalkOperations<ToneRange> operations(generator, 0, range);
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
  RandomGenerator generator;
  generator.SetRandomState(start.random_state);
  ToneRange range{refusal};
  WalkOperations<ToneRange> operations(generator, count, range, start.tones_before);
  Melody melody = Tables();
  melody.Pitch = start.pitch;
  melody.PitchCeiling = kPitchCeiling;
  melody.PitchFloor = kPitchFloor;
  std::copy(start.motif.begin(), start.motif.end(), melody.Motif.begin() + 1);
  course.tones = count;
  if (start.tones_before < count) {
    try {
      WalkCycles(melody, operations);
    } catch (const WalkStop& stop) {
      course.error = stop.error;
      course.error_tone = operations.tones() + 1;
      course.tones = operations.tones();
    }
  }
  AddRange(course, range.lowest, range.highest);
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
      RandomGenerator generator;
      generator.SeedGenerator(*song);
      ToneRange range{refusal_};
      WalkOperations<ToneRange> operations(generator, tones_, range);
      Melody melody = Tables();
      BuildMotif(melody, operations);
      lane.start.pitch = kStartPitch;
      lane.start.random_state = generator.RandomState();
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
  ToneRange range{refusal};
  const WalkEnd end = WalkSong(song, tones, range);
  course.error = end.error;
  course.error_tone = end.tone_index;
  course.tones = end.error != 0 ? end.tone_index - 1 : tones;
  AddRange(course, range.lowest, range.highest);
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
