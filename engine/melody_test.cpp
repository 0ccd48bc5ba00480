/*
 * Runs the melody templates against a recording fake of their services and compares tables, motifs
 * and tones with fixed values. BuildTables must come before BuildMotif and BuildMotif before Walk,
 * because each reads what the one before left in the Melody. Where a test calls both BuildMotif
 * and Walk, they share one recorder, so the generator's state and the draw counts carry over from
 * the first to the second. The fake's PollKey ends the otherwise endless walk once the wanted
 * number of tones has been recorded.
 */
#include "engine/melody.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "engine/numeric.h"
#include "engine/random.h"

namespace tarvol {
namespace {

// No test catches this, so reaching an operation that throws it fails the test.
struct StopWalk {};

// What the walk's key poll sees: a key, or none.
struct PolledKey {
  bool key = false;
  bool empty() const { return !key; }
};

// Records what the engine asks of its services; a key comes after `tones`.
// The engine is a template over its services, so the fake needs only the
// operations it calls.
class RecordingOperations final {
 public:
  explicit RecordingOperations(std::size_t tones) : tones_wanted_(tones) {}

  Single DrawIndex(Single n) {
    // Keeps the range asked for, not the number drawn, so tests can check the order of draws.
    draws.push_back(n);
    return generator.DrawIndex(n);
  }
  Whole PromptSeed() { return 0; }
  Whole RoundToWhole(Single x) { return RoundHalfEvenToWhole(x).value(); }
  void PlayTone(Whole frequency, Single duration) {
    frequencies.push_back(frequency);
    EXPECT_EQ(duration, 5);
    // Counts all draws since the recorder was made, so after BuildMotif the first tone sees 16.
    draws_before_tone.push_back(draws.size());
  }
  PolledKey PollKey() {
    ++polls;
    // Walk plays before it polls, so the key arrives right after the last wanted tone and exactly
    // that many are recorded.
    return {frequencies.size() >= tones_wanted_};
  }
  void PrintLine(std::string_view) { ADD_FAILURE() << "the walk prints no lines"; }
  void PrintText(std::string_view text) {
    EXPECT_EQ(text, ".");
    ++dots;
  }
  [[noreturn]] void EndProgram() { throw StopWalk{}; }
  // Must not return: after a failed reading BuildTables would go on dividing the zeros of an empty
  // note table.
  [[noreturn]] void RaiseError(int) { throw StopWalk{}; }

  RandomGenerator generator;
  std::vector<Whole> frequencies;
  std::vector<Single> draws;
  std::vector<std::size_t> draws_before_tone;
  std::size_t polls = 0, dots = 0;

 private:
  std::size_t tones_wanted_;
};

Melody BuiltTables() {
  Melody melody;
  RecordingOperations operations(0);
  BuildTables(melody, operations);
  // A draw taken here would shift every later random choice.
  EXPECT_TRUE(operations.draws.empty());
  return melody;
}

TEST(BuildTables, NotesAndIntervalsHoldTheirExactSingles) {
  const Melody melody = BuiltTables();
  const std::uint32_t notes[] = {0x4382D0A4, 0x4392D47B, 0x43A4D0A4, 0x43AE9D71,
                                 0x43C40000, 0x43DC0000, 0x43F6F0A4, 0x4402D000};
  for (int slot = 1; slot <= 8; ++slot) EXPECT_EQ(BitsOf(melody.NoteTable[slot]), notes[slot - 1]) << slot;
  struct Interval {
    std::uint32_t up, down;
  } intervals[] = {{0x3FFFFEBF, 0x3F0000A1},
                   {0x3FBFC844, 0x3F2ADC44},
                   {0x3FA144B3, 0x3F4B3074},
                   {0x3F8FAB9E, 0x3F6413E0},
                   {0x3F800000, 0x3F800000}};
  EXPECT_EQ(melody.IntervalCount, 5);
  EXPECT_EQ(melody.IntervalTable[0], 0);
  for (int slot = 1; slot <= 5; ++slot) {
    EXPECT_EQ(BitsOf(melody.IntervalTable[slot]), intervals[slot - 1].up) << slot;
    EXPECT_EQ(BitsOf(1 / melody.IntervalTable[slot]), intervals[slot - 1].down) << slot;
  }
}

// The first inversion of 0x3FFFFEBF gives 0x3F0000A1, but the second lands one unit lower, on
// 0x3FFFFEBE, and the pair then repeats. Walk inverts motif slots in place, so this rounding
// reaches the pitch.
TEST(BuildTables, InvertingTheOctaveAlternatesBetweenTwoValues) {
  Single slot = BuiltTables().IntervalTable[1];
  const std::uint32_t expected[] = {0x3F0000A1, 0x3FFFFEBE, 0x3F0000A1, 0x3FFFFEBE};
  for (std::uint32_t bits : expected) {
    slot = 1 / slot;
    EXPECT_EQ(BitsOf(slot), bits);
  }
}

TEST(Arithmetic, StoredProductsAndQuotients) {
  const Melody melody = BuiltTables();
  const Single octave = melody.IntervalTable[1], fifth = melody.IntervalTable[2];
  const Single pitch = 440, top = 1760;
  EXPECT_EQ(BitsOf(octave * pitch), 0x445BFEECu);
  EXPECT_EQ(BitsOf((1 / octave) * pitch), 0x435C0115u);
  const Single high = octave * top;
  EXPECT_EQ(BitsOf(high), 0x455BFEECu);
  EXPECT_EQ(BitsOf(high / octave), 0x44DC0000u);  // exactly 1760 again: not folded
  // About 2349.28, still above the ceiling of 1760: a single fold by a fifth need not bring the
  // pitch back into range.
  EXPECT_EQ(BitsOf(high / fifth), 0x4512D492u);
}

TEST(BuildMotif, DefaultStateGivesTheFirstEditionsMotif) {
  Melody melody = BuiltTables();
  RecordingOperations operations(0);
  BuildMotif(melody, operations);
  ASSERT_EQ(operations.draws.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(operations.draws[i], i % 2 == 0 ? 5 : 2);
  const auto& interval = melody.IntervalTable;
  // Slots 2 and 6 are reciprocals because their direction draw gave 1. Slots 5 and 7 hold the
  // unison, which is its own reciprocal.
  const Single expected[] = {interval[4], 1 / interval[3], interval[2], interval[1],
                             interval[5], 1 / interval[1], interval[5], interval[2]};
  for (int slot = 1; slot <= 8; ++slot) EXPECT_EQ(BitsOf(melody.Motif[slot]), BitsOf(expected[slot - 1])) << slot;
}

TEST(Walk, FirstEditionsOpeningTones) {
  Melody melody = BuiltTables();
  // 64 tones make up the first cycle of eight passes; the other 8 are the first pass after the
  // mutation.
  RecordingOperations operations(72);
  BuildMotif(melody, operations);
  Walk(melody, operations);
  const std::vector<Whole> first16(operations.frequencies.begin(), operations.frequencies.begin() + 16);
  // The 13th tone shows a fold: 932 times the octave is about 1864, above 1760, and dividing by
  // the fifth gives 1244.
  EXPECT_EQ(first16,
            (std::vector<Whole>{440, 494, 392, 587, 1175, 1175, 587, 587, 880, 784, 622, 932, 1244, 1244, 622, 622}));
  const std::vector<Whole> second_cycle(operations.frequencies.begin() + 64, operations.frequencies.end());
  // 392 to 494 is a rise of a third, so the mutation replaced slot 1; its plain inverse would have
  // led to about 349.
  EXPECT_EQ(second_cycle, (std::vector<Whole>{392, 494, 622, 415, 208, 208, 415, 415}));
  // The poll that sees the key ends the step: no dot for the last tone.
  EXPECT_EQ(operations.polls, 72u);
  EXPECT_EQ(operations.dots, 71u);
}

TEST(Walk, FoldsOnlyStrictlyOutsideTheRangeAndDrawOncePerFold) {
  Melody melody = BuiltTables();
  // Up to exactly 1760 (no fold), then above it (fold); down to exactly 110
  // (no fold), then below it (fold).
  struct Case {
    std::array<Single, 3> steps;
    // The last entry is not compared, since after a fold it depends on the draw.
    std::vector<Whole> tones;
    std::vector<std::size_t> draws_before;  // draws taken before each tone
  } cases[] = {
      {{2, 2, 2}, {440, 880, 1760, 0}, {16, 16, 16, 17}},
      {{0.5f, 0.5f, 0.5f}, {440, 220, 110, 0}, {16, 16, 16, 17}},
      {{1, 1, 1}, {440, 440, 440, 440}, {16, 16, 16, 16}},
  };
  for (const Case& c : cases) {
    RecordingOperations operations(4);
    // Accounts for the 16 draws before the first tone. Four tones use only steps 1 to 3, so the
    // drawn slots 4 to 8 have no effect.
    BuildMotif(melody, operations);
    for (int i = 0; i < 3; ++i) melody.Motif[i + 1] = c.steps[i];
    Walk(melody, operations);
    ASSERT_EQ(operations.frequencies.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(operations.frequencies[i], c.tones[i]);
    EXPECT_EQ(operations.draws_before_tone, c.draws_before);
  }
}

TEST(Walk, InvertsEachPassSlotThenMutatesAfterEightPasses) {
  Melody melody = BuiltTables();
  RecordingOperations operations(65);
  BuildMotif(melody, operations);
  // Copied because Walk changes the motif in place.
  const auto motif = melody.Motif;
  Walk(melody, operations);
  // The mutation's two draws (8, then the interval count) come last, after the
  // eighth pass, before the 65th tone.
  const std::size_t before_65 = operations.draws_before_tone[64];
  // 16 motif draws and 2 for the mutation; folds add more.
  ASSERT_GE(before_65, 18u);
  EXPECT_EQ(operations.draws[before_65 - 2], 8);
  EXPECT_EQ(operations.draws[before_65 - 1], 5);
  int replaced = 0;
  for (int slot = 1; slot <= 8; ++slot) {
    if (BitsOf(melody.Motif[slot]) != BitsOf(1 / motif[slot])) ++replaced;
  }
  // Eight passes invert each slot once and the mutation then overwrites one. The count may be 0,
  // as the new interval can equal the inverse it replaces.
  EXPECT_LE(replaced, 1);
}

}  // namespace
}  // namespace tarvol
