// The three editions whole, on the simulated machine: the real engine,
// services and runtime on a virtual clock, a scripted keyboard whose keys
// come at chosen tones, and a screen whose every cell can be read. Checks the
// exact screens, the tones the speaker played and their timing.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports.h"
#include "platform/sound/virtual_tone_device.h"
#include "programs/editions.h"
#include "runtime/run_program.h"
#include "services/song_tones.h"
#include "testing/scripted_keyboard.h"
#include "testing/sim_environment.h"
#include "testing/sim_screen.h"
#include "testing/sim_streams.h"
#include "testing/sim_system_resources.h"

namespace tarvol {
namespace {

using platform::SpeakerEvent;

constexpr std::uint64_t kToneCycles = 165 * 2048;  // one tone of 5 clock ticks

class SimulatedMachine {
 public:
  SimulatedMachine()
      : screen(80, 25, 1, 1, ' '),
        keyboard([this] { return device.Now(); }, [this](std::uint64_t time) { device.AdvanceTo(time); }) {
    device.LogEvents(&speaker);
  }

  // A key pressed in the middle of tone `tone` (from 1) of the walk. The
  // second request is accepted at once, with the first tone still waiting,
  // so from then on the walk runs two tones ahead of the one that sounds:
  // the key is seen by the poll after the request for tone `tone` + 2, and
  // `tone` + 1 dots stand on the screen. The end then cuts off the tones
  // still queued: `tone` tones were heard.
  void PressDuringTone(char key, std::uint64_t tone) {
    keyboard.Type({static_cast<std::uint8_t>(key), 0}, (tone - 1) * kToneCycles + kToneCycles / 2);
  }

  int Run(const Edition& edition) {
    platform::Ports ports{screen, keyboard, streams, device, environment};
    return RunProgram(
        edition.module_name, [&edition](ServiceOperations& ops) { RunMainSequence(edition, ops); }, ports, system);
  }

  // The screen's row without its trailing blanks.
  std::string Row(int row) const {
    std::string text = screen.Row(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // The divisors the speaker was given, in order, with the time of each.
  std::vector<SpeakerEvent> Divisors() const {
    std::vector<SpeakerEvent> divisors;
    for (const SpeakerEvent& event : speaker) {
      if (event.kind == SpeakerEvent::Kind::kDivisor) divisors.push_back(event);
    }
    return divisors;
  }

  platform::SimScreen screen;
  platform::SimStreams streams;
  platform::VirtualToneDevice device;
  platform::ScriptedKeyboard keyboard;
  platform::SimEnvironment environment;
  platform::SimSystemResources system;
  std::vector<SpeakerEvent> speaker;
};

std::vector<std::uint16_t> DivisorsOfSong(std::optional<Whole> song, std::uint64_t count) {
  std::vector<std::uint16_t> divisors;
  ListSongTones(song, count, [&](const RequestedTone& tone) { divisors.push_back(tone.divisor); });
  return divisors;
}

// The tones come back to back, each 165 tone periods long, in the song's
// order, with the gate open from the first tone to the end.
void ExpectBackToBack(const SimulatedMachine& machine, std::optional<Whole> song, std::size_t tones) {
  const std::vector<SpeakerEvent> divisors = machine.Divisors();
  ASSERT_GE(divisors.size(), tones);
  const std::vector<std::uint16_t> expected = DivisorsOfSong(song, tones);
  for (std::size_t k = 0; k < tones; ++k) {
    EXPECT_EQ(divisors[k].divisor, expected[k]) << "tone " << k + 1;
    EXPECT_EQ(divisors[k].time - divisors[0].time, k * kToneCycles) << "tone " << k + 1;
  }
  int gate_closings = 0;
  for (const SpeakerEvent& event : machine.speaker) {
    if (event.kind == SpeakerEvent::Kind::kGateClosed && event.time > divisors[0].time) ++gate_closings;
  }
  EXPECT_LE(gate_closings, 1) << "only the end closes the gate";
}

TEST(SimulatedMachine, TheFarewellContinuesARowOfFourteenDots) {
  SimulatedMachine machine;
  machine.keyboard.TypeText("42\r");
  machine.PressDuringTone('k', 13);
  EXPECT_EQ(machine.Run(kThirdEdition), 0);
  EXPECT_EQ(machine.Row(7), std::string(14, '.') + std::string(kFarewell[0]));
  EXPECT_EQ(machine.Row(8), kFarewell[1]);
}

TEST(SimulatedMachine, FirstEditionPlaysUntilAKeyAndPrintsOnlyDots) {
  SimulatedMachine machine;
  machine.PressDuringTone('k', 5);
  EXPECT_EQ(machine.Run(kFirstEdition), 0);
  EXPECT_EQ(machine.Row(1), "......");
  EXPECT_EQ(machine.Row(2), "");
  EXPECT_EQ(machine.screen.CursorRow(), 1);
  EXPECT_EQ(machine.screen.CursorColumn(), 7);
  EXPECT_TRUE(machine.screen.GivenBack());
  ExpectBackToBack(machine, std::nullopt, 5);  // the sixth, queued, is cut off by the end
  EXPECT_FALSE(machine.device.TickRunning()) << "the end silenced the speaker";
}

TEST(SimulatedMachine, ThirdEditionAsksPlaysAndSaysGoodbye) {
  SimulatedMachine machine;
  machine.keyboard.TypeText("42\r");
  machine.PressDuringTone('k', 20);
  EXPECT_EQ(machine.Run(kThirdEdition), 0);
  for (int row = 1; row <= 5; ++row) EXPECT_EQ(machine.Row(row), kBanner[row - 1]);
  EXPECT_EQ(machine.Row(6), "Random-number seed (-32768 to 32767)? 42");
  EXPECT_EQ(machine.Row(7), std::string(21, '.'));
  // 21 dots leave no room for the farewell's 66 characters: it starts a row.
  for (int row = 8; row <= 14; ++row) EXPECT_EQ(machine.Row(row), kFarewell[row - 8]);
  EXPECT_EQ(machine.screen.CursorRow(), 15);
  EXPECT_EQ(machine.screen.CursorColumn(), 1);
  ExpectBackToBack(machine, 42, 20);
}

TEST(SimulatedMachine, RunTimeErrorIsReportedAndThePauseWaitsForAKey) {
  SimulatedMachine machine;
  machine.keyboard.TypeText("13116\r");
  machine.keyboard.Type({' ', 0}, 1'000 * kToneCycles);  // long after the end of the walk
  EXPECT_EQ(machine.Run(kSecondEdition), 0);
  EXPECT_EQ(machine.Row(7), std::string(28, '.'));
  EXPECT_TRUE(machine.Row(8).starts_with("Illegal function call in module TARVOL2  at address ")) << machine.Row(8);
  EXPECT_EQ(machine.Row(8).size(), std::string("Illegal function call in module TARVOL2  at address ").size() + 9);
  EXPECT_EQ(machine.Row(9), "");
  EXPECT_EQ(machine.Row(10), "Hit any key to return to system");
  EXPECT_EQ(machine.keyboard.KeysLeft(), 0u);
  EXPECT_GE(machine.device.Now(), 1'000 * kToneCycles) << "the pause waited for the fresh key";
  ExpectBackToBack(machine, 13116, 27);  // the 28th is cut off by the end step
}

}  // namespace
}  // namespace tarvol
