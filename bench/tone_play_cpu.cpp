// CPU used and pace kept while the melody plays: the first edition's walk,
// the real tone output and the real machine's tone device (whatever
// SDL_AUDIODRIVER picks, or the silent clock), for a given number of seconds.
// Prints the wall time, the CPU time, the share of one core, and the seconds
// per tone from the tenth tone on (a device's start-up latency left out).
// With a second argument, `pulseaudio` or `pipewire`, it plays through a
// private sound server of that kind that it starts itself. Not a test: a
// measurement.
//
//   tone_play_cpu SECONDS [pulseaudio|pipewire]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/numeric.h"
#include "engine/random.h"
#include "engine/song_walk.h"
#include "platform/linux/process/process_environment.h"
#include "platform/linux/sound/system_tone_device.h"
#include "services/program_end.h"
#include "services/service_operations.h"
#include "services/tone_output.h"
#include "tests/sound_server.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The players' services without a screen: a dot per tone goes nowhere, the
// key comes after the wanted number of tones.
class BenchPlayOperations final : public tarvol::ServiceOperations {
 public:
  BenchPlayOperations(tarvol::RandomGenerator& generator, tarvol::ToneOutput& output, long tones)
      : generator_(generator), output_(output), tones_(tones) {}
  tarvol::Single DrawIndex(tarvol::Single n) override { return generator_.DrawIndex(n); }
  tarvol::Whole PromptSeed() override { return 0; }  // never asked: the song is set
  tarvol::Whole RoundToWhole(tarvol::Single x) override {
    return tarvol::RoundToWholeOrRaise(x, [this](int error) { RaiseError(error); });
  }
  void PlayTone(tarvol::Whole frequency, tarvol::Single duration) override {
    output_.PlayTone(frequency, duration);
    // Each returns as the tone before it is about to end: one tone apart,
    // seen a device block at a time.
    if (++played_ >= kFirstTimed) returned_.push_back(std::chrono::steady_clock::now());
  }
  static constexpr long kFirstTimed = 10;
  // Seconds per tone from the tenth request on: the slope of the
  // least-squares line through the times the requests returned, which
  // averages out the blocks' steps.
  double Pace() const {
    const double n = static_cast<double>(returned_.size());
    double mean_time = 0;
    for (const auto& t : returned_) mean_time += std::chrono::duration<double>(t - returned_[0]).count() / n;
    double covariance = 0, variance = 0;
    for (std::size_t i = 0; i < returned_.size(); ++i) {
      const double di = static_cast<double>(i) - (n - 1) / 2;
      covariance += di * (std::chrono::duration<double>(returned_[i] - returned_[0]).count() - mean_time);
      variance += di * di;
    }
    return covariance / variance;
  }
  tarvol::KeyText PollKey() override {
    return played_ >= tones_ ? tarvol::KeyText::Character(' ') : tarvol::KeyText::None();
  }
  void PrintLine(std::string_view) override {}
  void PrintText(std::string_view) override {}
  [[noreturn]] void EndProgram() override { tarvol::EndProgram(); }
  [[noreturn]] void RaiseError(int number) override { tarvol::RaiseError(number); }

 private:
  tarvol::RandomGenerator& generator_;
  tarvol::ToneOutput& output_;
  long tones_;
  long played_ = 0;
  std::vector<std::chrono::steady_clock::time_point> returned_;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const long tones = static_cast<long>(seconds / (165 * 2048.0 / 1193182.0)) + 1;
  std::unique_ptr<tarvol::testing::SoundServer> server;
  if (argc > 2) {
    const std::string_view kind = argv[2];
    server = std::make_unique<tarvol::testing::SoundServer>(tarvol::testing::SoundServerOptions{
        .kind = kind == "pipewire" ? tarvol::testing::SoundServerKind::kPipeWire
                                   : tarvol::testing::SoundServerKind::kPulseAudio});
    for (const std::string& variable : server->ClientEnvironment()) putenv(const_cast<char*>(variable.c_str()));
  }
  tarvol::platform::ProcessEnvironment environment;
  auto device = tarvol::platform::OpenSystemToneDevice(environment, {"tone_play_cpu", {}});
  tarvol::ToneOutput output(*device);
  if (output.StartUp() != 0) return 1;
  tarvol::RandomGenerator generator;
  BenchPlayOperations operations(generator, output, tones);
  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  try {
    tarvol::RunSong(operations, tarvol::SeedWith(generator, std::nullopt));
    output.WaitUntilIdle();
  } catch (const tarvol::ProgramEnd& end) {
    std::fprintf(stderr, "the walk ended with error %u\n", end.error_code);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;
  output.EndStep();
  constexpr double kToneSeconds = 165 * 2048.0 / 1193182.0;
  std::printf("tones %ld  wall %.3f s  cpu %.4f s  share of one core %.3f %%  pace %.6f s a tone (%+.3f %%)\n", tones,
              wall, cpu, 100.0 * cpu / wall, operations.Pace(), 100.0 * (operations.Pace() / kToneSeconds - 1));
  return 0;
}
