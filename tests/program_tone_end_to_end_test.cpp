// The first edition's sound end to end: the built program in a pseudo-terminal,
// its audio stream captured by SDL's disk driver (raw samples as the device
// opened them: 32-bit floats in the machine's byte order, one channel, 48000
// Hz). The capture must hold the default melody's first tones at their exact
// frequencies (1193182 / divisor Hz), each 165 tone periods of 2048 input
// cycles long, back to back with the gate open throughout.

#include <signal.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/tone_capture.h"

namespace tarvol::testing {
namespace {

std::vector<float> ReadSamples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

enum class WayOut { kKey, kTerminate };
void PrintTo(WayOut way, std::ostream* out) { *out << (way == WayOut::kKey ? "Key" : "Terminate"); }

class FirstEditionSound : public ::testing::TestWithParam<WayOut> {};

TEST_P(FirstEditionSound, CaptureHoldsTheFirstTonesExactAndBackToBack) {
  const ScratchDirectory scratch;
  const std::string capture = scratch.File("capture.f32");
  {
    // The disk driver waits a millisecond per block of 512 samples: some ten
    // times real time, so that each step of the walk still has tens of
    // milliseconds to ask for its tone on a busy machine. Flat out (no wait,
    // a tone per millisecond) a step that is held up now and then lets the
    // queue run dry, and the capture has gaps that are no fault of the program.
    PtyTerminal terminal(
        {kTarvol}, {.environment = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture, "SDL_DISKAUDIODELAY=1"}});
    // A dot is written while its tone sounds: at the twentieth the first
    // sixteen have been played out.
    ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 20; }, kLongWait))
        << terminal.Dump();
    if (GetParam() == WayOut::kKey) {
      terminal.Type("k");
    } else {
      terminal.Signal(SIGTERM);
    }
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  }
  const std::vector<float> samples = ReadSamples(capture);
  const std::optional<double> onset = ExpectFirstTonesExact(samples, 48000);
  ASSERT_TRUE(onset.has_value());
  // The disk driver writes the stream itself: exact zeros before the ripple
  // of the gate's first step.
  for (std::size_t i = 0; i + 20 < *onset; ++i) ASSERT_EQ(samples[i], 0.0f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(WaysOut, FirstEditionSound, ::testing::Values(WayOut::kKey, WayOut::kTerminate),
                         [](const auto& info) { return info.param == WayOut::kKey ? "Key" : "Terminate"; });

}  // namespace
}  // namespace tarvol::testing
