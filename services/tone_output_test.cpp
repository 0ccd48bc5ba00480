/*
 * Runs ToneOutput against a virtual device whose clock moves only as the tests advance it or wait,
 * so every expected time is an exact multiple of P. The fixture starts the output, then has the
 * device log speaker events; the tests make requests and compare the log, the clock and the
 * output's state with worked-out times. A tone is loaded by a tick, not by the request itself, so
 * a request can return before its divisor shows in the log.
 */
#include "services/tone_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "platform/sound/virtual_tone_device.h"
#include "services/program_end.h"

namespace tarvol {
namespace {

using platform::SpeakerEvent;
using Kind = SpeakerEvent::Kind;

constexpr std::uint64_t P = 2048;  // input cycles per tone period

// The run-time error a call raises, or 0.
int ErrorRaisedBy(const std::function<void()>& call) {
  // Only ProgramEnd is turned into a number; any other exception passes through and fails the test
  // that made the call.
  try {
    call();
  } catch (const ProgramEnd& end) {
    return end.error_code;
  }
  return 0;
}

class ToneOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. Logging begins after start-up, so the
    // log holds only what the requests cause.
    ASSERT_EQ(output.StartUp(), 0);
    device.LogEvents(&log);
  }

  // The divisors the speaker was given, with their times.
  std::vector<std::pair<std::uint64_t, std::uint16_t>> Divisors() const {
    std::vector<std::pair<std::uint64_t, std::uint16_t>> divisors;
    for (const SpeakerEvent& event : log) {
      if (event.kind == Kind::kDivisor) divisors.emplace_back(event.time, event.divisor);
    }
    return divisors;
  }
  std::vector<std::uint64_t> TimesOf(Kind kind) const {
    std::vector<std::uint64_t> times;
    for (const SpeakerEvent& event : log) {
      if (event.kind == kind) times.push_back(event.time);
    }
    return times;
  }

  // Declared before the output, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  platform::VirtualToneDevice device;
  ToneOutput output{device};
  std::vector<SpeakerEvent> log;
};

TEST_F(ToneOutputTest, FirstRequestStartsAtOnceAndTheOutputGoesIdleWhenTheQueueRunsDry) {
  EXPECT_TRUE(output.Idle());
  // The divisor is 1193180 / 440 = 2711.8, cut to 2711. The length is 22 x 5 = 110, plus half of
  // it, 165 periods.
  output.PlayTone(440, 5);
  EXPECT_EQ(device.Now(), 0u);  // returned without waiting
  EXPECT_EQ(device.TicksRun(), 0u);
  EXPECT_FALSE(output.Idle());
  // The first tick has not run yet, so the tone still counts as waiting although nothing is ahead
  // of it.
  EXPECT_EQ(output.State().WaitingTones, 1);

  output.WaitUntilIdle();
  const std::vector<SpeakerEvent> expected = {
      {0, Kind::kTickStarted, 0},      {0, Kind::kMode, 0},
      {0, Kind::kGateOpen, 0},         {0, Kind::kDivisor, 2711},
      {165 * P, Kind::kGateClosed, 0}, {165 * P, Kind::kTickStopped, 0},
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(device.Now(), 165 * P);
  EXPECT_FALSE(device.TickRunning());
  const ToneState state = output.State();
  EXPECT_EQ(state.WaitingTones, 0);
  EXPECT_EQ(state.RemainingPeriods, 0);
  EXPECT_FALSE(state.ToneClockRunning);
  // 166 ticks, each counting 8 down from 8; the count survives the stop.
  EXPECT_EQ(state.PassOnCounter, static_cast<std::uint8_t>(8 - 8 * 166));
}

TEST_F(ToneOutputTest, EachRequestSoundsItsDivisorForItsLength) {
  // The fractional durations probe the rounding: 22 x 0.25 = 5.5 goes to the even 6, and 6 + 3
  // gives 9 periods; 22 x 0.75 = 16.5 goes to the even 16, and 16 + 8 gives 24. The longest
  // duration is held at 65535 periods.
  struct Case {
    Whole frequency;
    Single duration;
    std::uint16_t divisor;
    std::uint64_t periods;
  } cases[] = {
      {37, 5, 32248, 165},    {110, 5, 10847, 165}, {440, 5, 2711, 165},
      {1760, 5, 677, 165},    {32767, 5, 36, 165},  {440, 0.25f, 2711, 9},
      {440, 0.75f, 2711, 24}, {440, 1, 2711, 33},   {440, 65535.49609375f, 2711, 65535},
  };
  for (const Case& c : cases) {
    // All cases share one device whose clock runs on, so the log is emptied and the times are
    // taken relative to the start of the case.
    log.clear();
    const std::uint64_t start = device.Now();
    output.PlayTone(c.frequency, c.duration);
    output.WaitUntilIdle();
    // Fatal, because the next check reads the first element.
    ASSERT_EQ(Divisors().size(), 1u) << c.frequency << " Hz, " << c.duration;
    EXPECT_EQ(Divisors()[0], std::make_pair(start, c.divisor)) << c.frequency;
    EXPECT_EQ(TimesOf(Kind::kGateClosed), std::vector<std::uint64_t>{start + c.periods * P}) << c.duration;
  }
}

TEST_F(ToneOutputTest, TonesFollowBackToBackWithTheGateOpenThroughout) {
  // The first two requests are accepted at once; from the third on each
  // waits until the tone ahead has one period left and one tone waits.
  const Whole melody[] = {440, 494, 392, 587, 1175};
  std::vector<std::uint64_t> returned;
  for (Whole frequency : melody) {
    output.PlayTone(frequency, 5);
    returned.push_back(device.Now());
    EXPECT_LE(output.State().WaitingTones, 2);
  }
  // From the third on, a request returns one period before the tone two places ahead of it ends:
  // 165 - 1 = 164, 330 - 1 = 329, 495 - 1 = 494.
  EXPECT_EQ(returned, (std::vector<std::uint64_t>{0, 0, 164 * P, 329 * P, 494 * P}));
  output.WaitUntilIdle();
  const std::vector<std::pair<std::uint64_t, std::uint16_t>> expected = {
      {0, 2711}, {165 * P, 2415}, {330 * P, 3043}, {495 * P, 2032}, {660 * P, 1015}};
  EXPECT_EQ(Divisors(), expected);
  // One opening and one closing at 5 x 165 = 825 periods show that the gate never closed between
  // tones.
  EXPECT_EQ(TimesOf(Kind::kGateOpen), std::vector<std::uint64_t>{0});
  EXPECT_EQ(TimesOf(Kind::kGateClosed), std::vector<std::uint64_t>{825 * P});
}

TEST_F(ToneOutputTest, ThirdRequestWaitsUntilOneWaitsAndOnePeriodIsLeft) {
  // Short tones show the bound exactly: one sounding, two waiting.
  output.PlayTone(440, 1);  // 33 periods
  output.PlayTone(494, 1);
  // No tick has run, so both requests count as waiting.
  EXPECT_EQ(output.State().WaitingTones, 2);
  output.PlayTone(392, 1);
  // Tone 1 loaded at tick 0, one period left after tick 32.
  EXPECT_EQ(device.Now(), 32 * P);
  const ToneState state = output.State();
  // The first tone is in its last period; the two waiting are the second and the third just
  // accepted.
  EXPECT_EQ(state.WaitingTones, 2);
  EXPECT_EQ(state.RemainingPeriods, 1);
}

TEST_F(ToneOutputTest, FrequencyBelow37IsRefusedOnlyAfterTheWait) {
  output.PlayTone(440, 5);
  device.AdvanceTo(10 * P);
  // The error comes at period 164 of 165, the moment at which a valid request would have been
  // queued.
  EXPECT_EQ(ErrorRaisedBy([&] { output.PlayTone(36, 5); }), 5);
  EXPECT_EQ(device.Now(), 164 * P);
  EXPECT_EQ(output.State().WaitingTones, 0);  // nothing queued
  output.WaitUntilIdle();
  EXPECT_EQ(TimesOf(Kind::kGateClosed), std::vector<std::uint64_t>{165 * P});
}

TEST_F(ToneOutputTest, RequestsThatQueueNothingLeaveTheSoundingToneAlone) {
  // -0.0 is refused for its sign bit, 65535.5 because it rounds to the even 65536, and 1e10
  // because the conversion itself fails. 22 x 0.02 = 0.44 rounds to no periods, so the frequencies
  // 0 and -5 are not looked at.
  struct Case {
    Whole frequency;
    Single duration;
    int error;
  } cases[] = {
      {440, -1, 5},   {440, -0.0f, 5}, {440, 65535.5f, 5}, {440, 1e10f, 6},  // beyond 32 bits
      {0, 0.02f, 0},                                                         // less than one period: nothing at all
      {-5, 0.02f, 0},
  };
  for (const Case& c : cases) {
    log.clear();
    output.PlayTone(440, 5);
    const std::uint64_t start = device.Now();
    // Ten periods in, a request that waited would move the clock and show in the check below.
    device.AdvanceTo(start + 10 * P);
    EXPECT_EQ(ErrorRaisedBy([&] { output.PlayTone(c.frequency, c.duration); }), c.error) << c.duration;
    EXPECT_EQ(device.Now(), start + 10 * P) << "no wait for " << c.duration;
    output.WaitUntilIdle();
    EXPECT_EQ(TimesOf(Kind::kGateClosed), std::vector<std::uint64_t>{start + 165 * P}) << c.duration;
    EXPECT_EQ(Divisors().size(), 1u);
  }
}

TEST_F(ToneOutputTest, StoppingCutsTheSoundingToneOffAndDiscardsTheWaiting) {
  // A call to StopTones and a request with duration +0 must have the same effect.
  for (bool by_zero_duration : {false, true}) {
    log.clear();
    const std::uint64_t start = device.Now();
    output.PlayTone(440, 5);
    output.PlayTone(494, 5);
    device.AdvanceTo(start + 50 * P);
    if (by_zero_duration) {
      output.PlayTone(-1, +0.0f);  // the frequency is not examined
    } else {
      output.StopTones();
    }
    EXPECT_TRUE(output.Idle());
    EXPECT_FALSE(device.TickRunning());
    EXPECT_EQ(TimesOf(Kind::kGateClosed), std::vector<std::uint64_t>{start + 50 * P});
    // Two tones of 165 periods would have ended by period 330, so at 400 a waiting tone that
    // survived would have shown its divisor.
    device.AdvanceTo(start + 400 * P);
    EXPECT_EQ(Divisors().size(), 1u);  // the waiting tone never sounded
    // Harmless when idle.
    output.StopTones();
    EXPECT_TRUE(output.Idle());
  }
}

// The device drops what it holds ahead only for a stop the program makes
// while tones sound; tones that run out end at their time.
TEST_F(ToneOutputTest, OnlyAStopWhileTonesSoundCutsTheDevicesSound) {
  output.PlayTone(440, 5);
  output.WaitUntilIdle();
  output.StopTones();
  EXPECT_TRUE(TimesOf(Kind::kCut).empty()) << "ran out, then stopped idle";
  output.PlayTone(440, 5);
  device.AdvanceTo(device.Now() + 10 * P);
  const std::uint64_t stopped = device.Now();
  output.StopTones();
  // The log is not cleared in this test, so this one cut also shows that the earlier stop, made
  // while idle, added none.
  EXPECT_EQ(TimesOf(Kind::kCut), std::vector<std::uint64_t>{stopped});
  output.PlayTone(494, 5);
  device.AdvanceTo(device.Now() + 10 * P);
  output.EndStep();
  EXPECT_EQ(TimesOf(Kind::kCut).size(), 2u) << "the end step cuts too";
}

TEST_F(ToneOutputTest, EndStepCutsOffAndAStoppedOutputStartsAgain) {
  output.PlayTone(440, 5);
  device.AdvanceTo(20 * P);
  output.EndStep();
  EXPECT_TRUE(output.Idle());
  EXPECT_FALSE(device.TickRunning());
  EXPECT_EQ(TimesOf(Kind::kGateClosed), std::vector<std::uint64_t>{20 * P});

  ASSERT_EQ(output.StartUp(), 0);
  output.PlayTone(880, 5);
  // The new tone's tick has not run, so the last divisor logged is still that of the first tone.
  EXPECT_EQ(Divisors().back(), std::make_pair(std::uint64_t{0}, std::uint16_t{2711}));
  output.WaitUntilIdle();
  // The device's clock did not restart with the output, so the tone begins at period 20; 1193180 /
  // 880 = 1355.9 is cut to 1355.
  EXPECT_EQ(Divisors().back(), std::make_pair(20 * P, std::uint16_t{1355}));
}

TEST(ToneOutputStartUp, WithoutStorageItIsOutOfMemory) {
  platform::VirtualToneDevice device;
  // The second argument supplies the storage; here it hands back an empty one. StartUp reports the
  // failure as its result instead of raising it.
  ToneOutput output(device, [] { return ToneStorage(); });
  EXPECT_EQ(output.StartUp(), 7);
}

}  // namespace
}  // namespace tarvol
