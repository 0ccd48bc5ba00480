#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/sound/pc_speaker_node.h"
#include "platform/linux/sound/pc_speaker_tone_device.h"
#include "platform/sound/virtual_tone_device.h"

namespace tarvol::platform {
namespace {

constexpr std::uint64_t P = kTonePeriodCycles;

// The melody's divisor for a whole frequency, as the tone requests make it.
std::uint16_t MelodyDivisor(int frequency) { return static_cast<std::uint16_t>(1193180 / frequency); }

TEST(ToneValue, EveryDivisorGetsTheNearestValueTheDriverAllows) {
  // For every value the driver takes, the divisor it sets; and for every
  // divisor, the values that set it.
  std::map<std::uint32_t, int> highest_value_of;
  for (int value = kLowestToneValue; value <= kHighestToneValue; ++value) {
    int& highest = highest_value_of[DriverDivisor(value)];
    highest = std::max(highest, value);
  }
  for (std::uint32_t divisor = 1; divisor <= 65535; ++divisor) {
    const ToneValue chosen = ToneValueFor(static_cast<std::uint16_t>(divisor));
    SCOPED_TRACE(divisor);
    ASSERT_GE(chosen.value, kLowestToneValue);
    ASSERT_LE(chosen.value, kHighestToneValue);
    const auto exact = highest_value_of.find(divisor);
    ASSERT_EQ(chosen.exact, exact != highest_value_of.end());
    if (chosen.exact) {
      EXPECT_EQ(chosen.value, exact->second);
      continue;
    }
    // No value sets it: none comes nearer than the chosen one.
    const auto off = [divisor](int value) {
      const std::uint32_t set = DriverDivisor(value);
      return set > divisor ? set - divisor : divisor - set;
    };
    std::uint32_t nearest = 65535;
    const auto above = highest_value_of.upper_bound(divisor);
    if (above != highest_value_of.end()) nearest = above->first - divisor;
    if (above != highest_value_of.begin()) nearest = std::min(nearest, divisor - std::prev(above)->first);
    ASSERT_EQ(off(chosen.value), nearest);
    // Of two equally near, the lower frequency.
    if (above != highest_value_of.end() && above != highest_value_of.begin() &&
        above->first - divisor == divisor - std::prev(above)->first) {
      EXPECT_EQ(DriverDivisor(chosen.value), above->first);
    }
  }
}

TEST(ToneValue, TheMelodysTonesTheDriverCannotSetExactly) {
  std::vector<int> inexact;
  for (int frequency = 37; frequency <= 32767; ++frequency) {
    const std::uint16_t divisor = MelodyDivisor(frequency);
    const ToneValue chosen = ToneValueFor(divisor);
    if (chosen.exact) {
      ASSERT_EQ(DriverDivisor(chosen.value), divisor) << frequency;
      continue;
    }
    inexact.push_back(frequency);
    // One divisor step off, no more.
    EXPECT_EQ(DriverDivisor(chosen.value), divisor + 1u) << frequency;
  }
  // The list the manual gives.
  EXPECT_EQ(inexact, (std::vector<int>{41, 57, 82, 121, 173, 209, 363, 519, 627}));
  // The highest tone: 32767 Hz is beyond the driver, 32766 sets divisor 36.
  EXPECT_EQ(ToneValueFor(36).value, 32766);
  EXPECT_TRUE(ToneValueFor(36).exact);
  EXPECT_EQ(ToneValueFor(MelodyDivisor(440)).value, 440);
  // Out of the driver's reach: the nearest it sets.
  EXPECT_EQ(ToneValueFor(1).value, kHighestToneValue);
  EXPECT_EQ(ToneValueFor(65535).value, kLowestToneValue);
}

// A folder that the test removes.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pc-speaker-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void AddInputDevice(const std::filesystem::path& input_class, const std::string& event, const std::string& name,
                    const std::string& sound_bits) {
  const std::filesystem::path device = input_class / event / "device";
  std::filesystem::create_directories(device / "capabilities");
  std::ofstream(device / "name") << name << '\n';
  std::ofstream(device / "capabilities" / "snd") << sound_bits << '\n';
}

TEST(FindSpeakerNode, PrefersThePcSpeakerAndElseTakesTheFirstWithTones) {
  TemporaryFolder sysfs;
  const std::filesystem::path input = sysfs.path();
  EXPECT_FALSE(FindSpeakerNode(input.string(), "/dev/input"));
  AddInputDevice(input, "event0", "AT Translated Set 2 keyboard", "0");
  AddInputDevice(input, "event3", "Bell only", "2");
  EXPECT_FALSE(FindSpeakerNode(input.string(), "/dev/input"));
  AddInputDevice(input, "event12", "HDA Digital PCBeep", "6");
  AddInputDevice(input, "event9", "Another beeper", "0 4");
  AddInputDevice(input, "eventx", "PC Speaker", "6");  // no event node's name
  std::optional<SpeakerNode> found = FindSpeakerNode(input.string(), "/dev/input");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "/dev/input/event9");  // by number, not by the folder's order
  EXPECT_EQ(found->name, "Another beeper");
  AddInputDevice(input, "event21", "PC Speaker", "6");
  found = FindSpeakerNode(input.string(), "/dev/input");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "/dev/input/event21");
  EXPECT_EQ(found->name, "PC Speaker");
}

// One event read from a test node.
struct Written {
  std::uint64_t time_us = 0;  // as the device stamped it, in microseconds
  int value = 0;
  friend bool operator==(const Written&, const Written&) = default;
};

std::ostream& operator<<(std::ostream& out, const Written& w) { return out << w.value << "@" << w.time_us << "us"; }

// The stamp of an event written at `cycles`.
std::uint64_t StampOf(std::uint64_t cycles) {
  return cycles / kSpeakerClockHz * 1'000'000 + cycles % kSpeakerClockHz * 1'000'000 / kSpeakerClockHz;
}

// A named pipe standing in for the speaker's node, and what was written to
// it, read until every writer (the device and its silencer) let go.
class FakeNode {
 public:
  FakeNode() : path_((folder_.path() / "event0").string()) {
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~FakeNode() { close(reader_); }
  const std::string& path() const { return path_; }

  // Everything written, once every writer has closed (bounded: 10 s).
  std::vector<Written> ReadToTheEnd() {
    std::vector<Written> events;
    input_event event{};
    std::size_t have = 0;
    for (;;) {
      pollfd ready{reader_, POLLIN, 0};
      if (poll(&ready, 1, 10'000) <= 0) {
        ADD_FAILURE() << "the node was never let go";
        break;
      }
      const ssize_t got = read(reader_, reinterpret_cast<char*>(&event) + have, sizeof event - have);
      if (got == 0) break;
      if (got < 0) continue;
      have += static_cast<std::size_t>(got);
      if (have < sizeof event) continue;
      have = 0;
      // Each tone closed by its report.
      if (event.type == EV_SYN) {
        EXPECT_EQ(event.code, SYN_REPORT);
        EXPECT_FALSE(events.empty() || closed_);
        closed_ = true;
        continue;
      }
      EXPECT_TRUE(events.empty() || closed_);
      closed_ = false;
      EXPECT_EQ(event.type, EV_SND);
      EXPECT_EQ(event.code, SND_TONE);
      events.push_back(
          {static_cast<std::uint64_t>(event.input_event_sec) * 1'000'000 + event.input_event_usec, event.value});
    }
    EXPECT_TRUE(events.empty() || closed_);
    return events;
  }

 private:
  TemporaryFolder folder_;
  std::string path_;
  int reader_ = -1;
  bool closed_ = false;  // the last tone's report came
};

// A tick handler that makes the speaker's operations a script gives for
// each tick, the way the tone output does.
class ScriptedTicks final : public ToneTickHandler {
 public:
  using Step = std::function<void(ToneDevice&)>;
  ScriptedTicks(ToneDevice& device, std::map<std::uint64_t, Step> script)
      : device_(device), script_(std::move(script)) {}
  void OnToneTick() override {
    if (const auto step = script_.find(ticks_++); step != script_.end()) step->second(device_);
    if (ticks_ > script_.rbegin()->first) device_.Notify();
  }
  bool Done() const { return ticks_ > script_.rbegin()->first; }

 private:
  ToneDevice& device_;
  std::map<std::uint64_t, Step> script_;
  std::uint64_t ticks_ = 0;
};

TEST(PcSpeakerToneDevice, WritesEachChangeOfTheToneAtItsTickAndShutsTheGateAtOnce) {
  FakeNode node;
  std::vector<Written> written;
  std::vector<std::string> notices;
  {
    auto clock = std::make_unique<VirtualToneDevice>();
    VirtualToneDevice& time = *clock;
    int error = 0;
    std::unique_ptr<OpenSpeakerNode> opened = OpenSpeakerAt(node.path(), &error);
    ASSERT_TRUE(opened) << error;
    auto device = MakePcSpeakerToneDevice(std::move(clock), std::move(opened), "tarvol",
                                          [&](std::string_view line) { notices.emplace_back(line); });
    const auto divisor = [](std::uint16_t d) { return [d](ToneDevice& speaker) { speaker.SetSpeakerDivisor(d); }; };
    // Three tones of 165 periods, the second at the first's pitch, the third
    // one the driver cannot set exactly, then the queue runs dry.
    ScriptedTicks melody(*device, {{0, divisor(MelodyDivisor(440))},
                                   {165, divisor(MelodyDivisor(440))},
                                   {330, divisor(MelodyDivisor(121))},
                                   {495, [](ToneDevice& speaker) {
                                      speaker.SetSpeakerGate(false);
                                      speaker.StopTick();
                                    }}});
    time.AdvanceTo(1000);  // the melody starts some time after the open
    device->HoldTick();
    device->StartTick(melody);
    device->SetSpeakerMode();
    device->SetSpeakerGate(true);  // no divisor yet: still silent
    device->ReleaseTick();
    device->WaitUntil([&] { return melody.Done(); });
    // Another melody, stopped by the program in the middle of its tone.
    time.AdvanceTo(2'000'000);
    ScriptedTicks second(*device, {{0, divisor(36)}, {50, [](ToneDevice&) {}}});
    device->HoldTick();
    device->StartTick(second);
    device->SetSpeakerMode();
    device->SetSpeakerGate(true);
    device->ReleaseTick();
    device->WaitUntil([&] { return second.Done(); });
    time.AdvanceTo(time.Now() + 777);
    device->HoldTick();
    device->SetSpeakerGate(false);
    device->StopTick();
    device->ReleaseTick();
    // Closing the device writes silence once more; so does its silencer.
  }
  written = node.ReadToTheEnd();
  const std::uint64_t second_start = 2'000'000;
  const std::vector<Written> expected = {
      {0, 0},  // the node is opened silent
      {StampOf(1000), 440},
      {StampOf(1000 + 330 * P), 121},
      {StampOf(1000 + 495 * P), 0},
      {StampOf(second_start), 32766},
      {StampOf(second_start + 50 * P + 777), 0},
      {0, 0},  // the device closed
      {0, 0},  // the silencer, as the node's last writer went
  };
  EXPECT_EQ(written, expected);
  EXPECT_TRUE(notices.empty());
}

TEST(PcSpeakerToneDevice, OnItsOwnClockRunsTheTicksAndWritesTheSameChanges) {
  // The speaker's own clock, in real time: the same changes in the same
  // order (their times are the virtual PC test's to check).
  FakeNode node;
  {
    int error = 0;
    std::unique_ptr<OpenSpeakerNode> opened = OpenSpeakerAt(node.path(), &error);
    ASSERT_TRUE(opened) << error;
    auto device = MakePcSpeakerToneDevice(OpenSpeakerTickClock(), std::move(opened), "tarvol",
                                          [](std::string_view line) { ADD_FAILURE() << line; });
    const auto divisor = [](std::uint16_t d) { return [d](ToneDevice& speaker) { speaker.SetSpeakerDivisor(d); }; };
    for (int run = 0; run < 2; ++run) {
      ScriptedTicks melody(*device, {{0, divisor(MelodyDivisor(440))},
                                     {3, divisor(MelodyDivisor(440))},
                                     {6, divisor(MelodyDivisor(880))},
                                     {9, [](ToneDevice& speaker) {
                                        speaker.SetSpeakerGate(false);
                                        speaker.StopTick();
                                      }}});
      const std::uint64_t before = device->Now();
      device->HoldTick();
      device->StartTick(melody);
      device->SetSpeakerMode();
      device->SetSpeakerGate(true);
      device->ReleaseTick();
      device->WaitUntil([&] { return melody.Done(); });
      EXPECT_GE(device->Now(), before + 9 * P);
    }
  }
  std::vector<int> values;
  for (const Written& event : node.ReadToTheEnd()) values.push_back(event.value);
  EXPECT_EQ(values, (std::vector<int>{0, 440, 880, 0, 440, 880, 0, 0, 0}));
}

TEST(PcSpeakerNode, TheSilencerShutsTheGateWhenTheProgramDiesSounding) {
  FakeNode node;
  const pid_t program = fork();
  if (program == 0) {
    int error = 0;
    std::unique_ptr<OpenSpeakerNode> opened = OpenSpeakerAt(node.path(), &error);
    if (!opened || !opened->Write(880, 0)) _exit(1);
    // Killed while sounding: no destructor runs.
    raise(SIGKILL);
    _exit(2);
  }
  ASSERT_GT(program, 0);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(node.ReadToTheEnd(), (std::vector<Written>{{0, 0}, {0, 880}, {0, 0}}));
}

TEST(PcSpeakerNode, AStoppedProgramIsSilentAndSoundsAgainFromTheNextTone) {
  FakeNode node;
  {
    int error = 0;
    std::unique_ptr<OpenSpeakerNode> opened = OpenSpeakerAt(node.path(), &error);
    ASSERT_TRUE(opened) << error;
    EXPECT_TRUE(opened->Write(440, 0));
    HoldSpeakerSilent();                 // the stop's handler
    EXPECT_TRUE(opened->Write(494, 0));  // the clock's thread, before it stops too
    EXPECT_TRUE(opened->Write(0, 0));
    ReleaseSpeaker();  // the continue's handler
    EXPECT_TRUE(opened->Write(392, 0));
  }
  HoldSpeakerSilent();  // no node open: nothing written
  ReleaseSpeaker();
  EXPECT_EQ(node.ReadToTheEnd(), (std::vector<Written>{{0, 0}, {0, 440}, {0, 0}, {0, 0}, {0, 392}, {0, 0}, {0, 0}}));
}

TEST(PcSpeakerNode, ANodeThatCannotBeOpenedSaysWhy) {
  int error = 0;
  EXPECT_FALSE(OpenSpeakerAt("/nonexistent/event0", &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(SpeakerAskedFor, OnlySpeakerAsksAndAnyOtherValueIsNamedEscaped) {
  std::vector<std::string> notices;
  const auto notice = [&](std::string_view line) { notices.emplace_back(line); };
  EXPECT_FALSE(SpeakerAskedFor(std::nullopt, notice));
  EXPECT_FALSE(SpeakerAskedFor(std::string(), notice));
  EXPECT_TRUE(SpeakerAskedFor(std::string("speaker"), notice));
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(SpeakerAskedFor(std::string("Speaker\x1b[2J"), notice));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "TARVOL_AUDIO takes speaker, not 'Speaker\\x1b[2J'; playing through the audio device");
}

}  // namespace
}  // namespace tarvol::platform
