#include "engine/song_course.h"

#include <gtest/gtest.h>

#include <map>

#include "cpu/vector_kernel.h"

namespace tarvol {
namespace {

constexpr ToneRefusal kRefusal{37, kIllegalFunctionCall};

void ExpectSameCourse(const SongCourse& lanes, const SongCourse& readable, const std::string& where) {
  EXPECT_EQ(lanes.song, readable.song) << where;
  EXPECT_EQ(lanes.tones, readable.tones) << where;
  EXPECT_EQ(lanes.error, readable.error) << where;
  EXPECT_EQ(lanes.error_tone, readable.error_tone) << where;
  EXPECT_EQ(lanes.lowest, readable.lowest) << where;
  EXPECT_EQ(lanes.highest, readable.highest) << where;
}

// Courses by the lanes, by song.
std::map<Whole, SongCourse> LaneCourses(int from, int to, int every, std::uint64_t tones, int lanes) {
  std::map<Whole, SongCourse> courses;
  // An int, because the step past the last song may not fit a Whole: after 32752, a step of 16
  // gives 32768, which ends the feed.
  int song = from;
  WalkCoursesInLanes(
      [&]() -> std::optional<Whole> {
        if (song > to) return std::nullopt;
        const auto next = static_cast<Whole>(song);
        song += every;
        return next;
      },
      tones, kRefusal,
      [&](const SongCourse& course) { EXPECT_TRUE(courses.emplace(course.song, course).second) << course.song; },
      lanes);
  return courses;
}

TEST(WalkCoursesInLanes, EveryWidthGivesTheReadableWalksCourses) {
  ASSERT_GE(LaneWidths().size(), 2u);
  // Every 16th song for 312 cycles and a partial one: songs refused early
  // and late, lanes refilled as songs end. (Overflows are rarer: the frozen
  // songs below have one.)
  constexpr std::uint64_t kTones = 20000;
  std::map<Whole, SongCourse> readable;
  int refused = 0;
  for (int song = -32768; song <= 32767; song += 16) {
    const SongCourse course = WalkCourse(static_cast<Whole>(song), kTones, kRefusal);
    refused += course.error == kIllegalFunctionCall;
    readable.emplace(course.song, course);
  }
  EXPECT_GT(refused, 5) << "the sample meets refused tones";
  for (int lanes : LaneWidths()) {
    const auto courses = LaneCourses(-32768, 32767, 16, kTones, lanes);
    // A song the lanes lose shows up here, since the loop below visits only the courses that came
    // back.
    ASSERT_EQ(courses.size(), readable.size()) << lanes;
    for (const auto& [song, course] : courses) {
      ExpectSameCourse(course, readable.at(song), "song " + std::to_string(song) + " lanes " + std::to_string(lanes));
    }
  }
}

TEST(WalkCoursesInLanes, LengthsThatEndInsideACycleGiveTheReadableWalksCourses) {
  // The last partial cycle is the readable walk's: a length that is not a
  // whole number of cycles, short or long, must end each song's course at
  // exactly its last tone, its range taken from exactly the tones walked.
  // Short lengths move the extremes most; every 37th song over the atlas.
  for (std::uint64_t tones : {1, 2, 31, 63, 65, 100, 127, 129, 200, 1000, 4097, 20001}) {
    std::map<Whole, SongCourse> readable;
    for (int song = -32768; song <= 32767; song += 37) {
      readable.emplace(static_cast<Whole>(song), WalkCourse(static_cast<Whole>(song), tones, kRefusal));
    }
    for (int lanes : LaneWidths()) {
      const auto courses = LaneCourses(-32768, 32767, 37, tones, lanes);
      ASSERT_EQ(courses.size(), readable.size()) << lanes;
      for (const auto& [song, course] : courses) {
        ExpectSameCourse(
            course, readable.at(song),
            "song " + std::to_string(song) + " tones " + std::to_string(tones) + " lanes " + std::to_string(lanes));
      }
    }
  }
}

TEST(WalkCoursesInLanes, TheFrozenSongsAtEveryLengthAroundACycle) {
  // 13116 is refused at its 29th tone, 7750 overflows at its 6131st.
  for (int lanes : LaneWidths()) {
    for (std::uint64_t tones : {0, 1, 28, 29, 63, 64, 65, 128, 6130, 6131, 6144, 20000}) {
      for (Whole song : {Whole{13116}, Whole{7750}, Whole{1280}, Whole{0}, Whole{-1}}) {
        const auto courses = LaneCourses(song, song, 1, tones, lanes);
        ASSERT_EQ(courses.size(), 1u);
        ExpectSameCourse(
            courses.begin()->second, WalkCourse(song, tones, kRefusal),
            "song " + std::to_string(song) + " tones " + std::to_string(tones) + " lanes " + std::to_string(lanes));
      }
    }
  }
  const SongCourse refused = WalkCourse(13116, 20000, kRefusal);
  EXPECT_EQ(refused.error, kIllegalFunctionCall);
  EXPECT_EQ(refused.error_tone, 29u);
  EXPECT_EQ(refused.lowest, Whole{35});
  const SongCourse overflow = WalkCourse(7750, 20000, kRefusal);
  EXPECT_EQ(overflow.error, kOverflow);
  EXPECT_EQ(overflow.error_tone, 6131u);
}

TEST(LaneWidths, HeldToTheKernelLimit) {
  using cpu::InstructionSet;
  const bool avx2 = cpu::ProcessorRuns(InstructionSet::kAvx2), avx512 = cpu::ProcessorRuns(InstructionSet::kAvx512);
  const std::vector<int> widest = LaneWidths();
  EXPECT_EQ(widest.back(), avx512 ? 16 : avx2 ? 8 : 4);
  {
    const cpu::KernelLimit held(InstructionSet::kPortable);
    EXPECT_EQ(LaneWidths(), (std::vector<int>{1, 4}));
  }
  {
    const cpu::KernelLimit held(InstructionSet::kAvx2);
    EXPECT_EQ(LaneWidths().back(), avx2 ? 8 : 4);
  }
  EXPECT_EQ(LaneWidths(), widest);
}

}  // namespace
}  // namespace tarvol
