/*
 * Gives the course of a song, its tone count, error and frequency range, by two routes that must
 * agree. WalkCourse takes one song through WalkSong with a ToneRange listening. WalkCoursesInLanes
 * picks a lane kernel and hands it a CourseFeed, which prepares each song's motif and start state;
 * when a song leaves the lanes, the feed's Finish walks the remaining tones readably, merges both
 * ranges and reports the course. Both lanes and readable finish start from the one set of tables
 * kept by Tables().
 */
#include "engine/song_course.h"

#include <algorithm>
#include <limits>

#include "cpu/vector_kernel.h"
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

// Must equal the cycle length in WalkLanes, which counts tones_before in 64s. 20000 tones make 312
// whole cycles, and the last 32 tones fall to FinishCourse.
constexpr std::uint64_t kCycleTones = 64;
constexpr Single kNoPitch = std::numeric_limits<Single>::infinity();

// The tones' frequencies kept as a range, the refused request included; a
// frequency below `refusal.below` refused.
struct ToneRange {
  ToneRefusal refusal;
  // Starts inverted, so that the first tone sets both ends and a walk without tones stays
  // recognizable as lowest > highest.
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
    // A zero refusal makes the listener return 0 for every frequency, so no tone can be refused
    // here.
    ToneRange range{};
    WalkOperations<ToneRange> operations(generator, 0, range);
    BuildTables(melody, operations);
    return melody;
  }();
  return tables;
}

void AddRange(SongCourse& course, Whole lowest, Whole highest) {
  // An empty range must not reach the course: its 32767 and -32768 would pass for real
  // frequencies.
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
  // Counting resumes at tones_before, so count and the tone numbers below are those of the whole
  // song, not of this remainder.
  WalkOperations<ToneRange> operations(generator, count, range, start.tones_before);
  // A copy, because the walk changes the melody while the shared tables must stay as built.
  Melody melody = Tables();
  melody.Pitch = start.pitch;
  melody.PitchCeiling = kPitchCeiling;
  melody.PitchFloor = kPitchFloor;
  std::copy(start.motif.begin(), start.motif.end(), melody.Motif.begin() + 1);
  course.tones = count;
  // When whole cycles already cover count, nothing is left to walk and the range stays empty.
  if (start.tones_before < count) {
    try {
      WalkCycles(melody, operations);
    } catch (const WalkStop& stop) {
      // Song 7750 overflows at tone 6131: the lanes hand it back after 95 cycles, 6080 tones, and
      // the replay stops with 6130 played.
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
    // Songs too short for the lanes are finished inside this loop, so done_ may be called before
    // any lane starts. Each lane that runs out asks for itself, so next_ must keep returning
    // nothing once it has ended.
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
      // Read after BuildMotif, so that the walk goes on from where the motif's draws left the
      // generator.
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
  // Held by reference: the feed must not outlive the call to WalkCoursesInLanes that owns it.
  const std::function<std::optional<Whole>()>& next_;
  std::uint64_t tones_;
  ToneRefusal refusal_;
  const std::function<void(const SongCourse&)>& done_;
};

LaneTables LaneTablesOf(const Melody& melody) {
  LaneTables tables;
  // Slot 0 is skipped; the table must end at slot 5, as the target has five places.
  std::copy(melody.IntervalTable.begin() + 1, melody.IntervalTable.end(), tables.interval.begin());
  return tables;
}

struct LaneKernel {
  int lanes;
  cpu::InstructionSet needs;
  void (*walk)(const LaneTables&, Single, LaneFeed&);
};

// The builds of the batch walk, widest first.
constexpr LaneKernel kLaneKernels[] = {
#if defined(__x86_64__)
    {16, cpu::InstructionSet::kAvx512, song_course_detail::WalkLanesOf16},
    {8, cpu::InstructionSet::kAvx2, song_course_detail::WalkLanesOf8},
#endif
    {4, cpu::InstructionSet::kPortable, song_course_detail::WalkLanesOf4},
    {1, cpu::InstructionSet::kPortable, song_course_detail::WalkLanesOf1},
};

}  // namespace

namespace song_course_detail {

void WalkLanesOf1(const LaneTables& tables, Single below, LaneFeed& feed) {
  WalkLanes<1, kGroups>(tables, below, feed);
}
void WalkLanesOf4(const LaneTables& tables, Single below, LaneFeed& feed) {
  WalkLanes<4, kGroups>(tables, below, feed);
}

}  // namespace song_course_detail

SongCourse WalkCourse(Whole song, std::uint64_t tones, ToneRefusal refusal) {
  SongCourse course;
  course.song = song;
  ToneRange range{refusal};
  const WalkEnd end = WalkSong(song, tones, range);
  course.error = end.error;
  course.error_tone = end.tone_index;
  // The tone that raises the error is not played: an error at tone 29 leaves 28.
  course.tones = end.error != 0 ? end.tone_index - 1 : tones;
  AddRange(course, range.lowest, range.highest);
  return course;
}

std::vector<int> LaneWidths() {
  std::vector<int> widths;
  for (const LaneKernel& kernel : kLaneKernels) {
    // Inserting at the front turns the table's widest-first order into narrowest first.
    if (cpu::KernelRuns(kernel.needs)) widths.insert(widths.begin(), kernel.lanes);
  }
  return widths;
}

void WalkCoursesInLanes(const std::function<std::optional<Whole>()>& next, std::uint64_t tones, ToneRefusal refusal,
                        const std::function<void(const SongCourse&)>& done, int lanes) {
  // The width asked for where it runs here, else the widest that does.
  const LaneKernel* chosen = nullptr;
  for (const LaneKernel& kernel : kLaneKernels) {
    if (!cpu::KernelRuns(kernel.needs)) continue;
    // The first kernel that runs is the default, and a later exact match replaces it: with AVX2 as
    // the widest, lanes = 4 moves from 8 to 4, while 0 stays at 8. This depends on the table's
    // order.
    if (chosen == nullptr || kernel.lanes == lanes) chosen = &kernel;
  }
  CourseFeed feed(next, tones, refusal, done);
  chosen->walk(LaneTablesOf(Tables()), static_cast<Single>(refusal.below), feed);
}

}  // namespace tarvol
