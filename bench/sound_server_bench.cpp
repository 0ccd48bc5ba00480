// Plays the first edition through a real sound server of its own (PulseAudio
// or PipeWire, a null sink at the server's default 44100 Hz, recorded from
// its monitor) for whole runs, and reports what a listener would notice:
// dropouts (stretches where the wave falls silent inside the melody), tones
// off pitch, and how long the sound goes on after a key. Meant to run while
// the machine is busy: bench/sound_under_load.sh makes it so.
//
// Usage: sound_server_bench [--seconds S] [--runs N] [--server pulseaudio|pipewire]
//                           [--record-msec MS]
// (--record-msec: the recorder's latency, the tests' own by default (PulseAudio
// 10 ms, PipeWire 40 ms: SoundServer::RecorderLatencyMsec). Through PipeWire
// it sets the cycle of the whole graph, the player's included: at 10 ms a
// busy machine makes PipeWire drop out even for a player with seconds of
// buffer; at 50 ms the player's own latency sets the cycle, as on a desktop
// with no low-latency stream. The time from a key to silence then reads up
// to that much longer, as the file lags the sink by as much.)
// (TARVOL_BENCH_PROGRAM: another build of tarvol to play; TARVOL_BENCH_KEEP:
// the recordings are kept, /tmp/tarvol-bench-PID.s16, 16-bit mono at the
// sink's rate)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/sound_server.h"
#include "tests/tone_capture.h"

namespace tarvol::testing {
namespace {

constexpr double kToneSeconds = static_cast<double>(kToneCycles) / kClockHz;

// The default melody's divisors, as melodrift lists them.
std::vector<int> MelodyDivisors(int count) {
  const std::string csv_path = "/tmp/tarvol-bench-tones-" + std::to_string(getpid()) + ".csv";
  const std::string command = std::string(MELODRIFT_PROGRAM) + " tones --count " + std::to_string(count) +
                              " --format csv > " + csv_path;
  if (std::system(command.c_str()) != 0) return {};
  std::istringstream lines(ReadFile(csv_path));
  std::remove(csv_path.c_str());
  // The columns by their names: "kind" is "tone" for each tone listed.
  const auto fields = [](const std::string& line) {
    std::vector<std::string> cut;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) cut.push_back(field);
    return cut;
  };
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = fields(line);
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t kind = column("kind"), divisor = column("divisor");
  std::vector<int> divisors;
  while (std::getline(lines, line)) {
    const std::vector<std::string> row = fields(line);
    if (divisor < row.size() && (kind >= row.size() || row[kind] == "tone"))
      divisors.push_back(std::stoi(row[divisor]));
  }
  return divisors;
}

struct RunFigures {
  double seconds = 0;  // of melody before the key
  int dropouts = 0;
  std::size_t dropped_samples = 0;
  int tones = 0, off_pitch = 0;
  double key_to_silence = 0;  // seconds
};

RunFigures PlayOnce(SoundServerKind kind, double seconds, int record_msec, const std::vector<int>& divisors) {
  SoundServer server({.kind = kind});
  MonitorRecording recording(server, "/tmp/tarvol-bench-" + std::to_string(getpid()) + ".s16", record_msec);
  const double rate = recording.Rate();
  std::uint64_t at_key = 0;
  {
    const char* program = std::getenv("TARVOL_BENCH_PROGRAM");
    PtyTerminal terminal({program != nullptr ? program : kTarvol}, {.environment = server.ClientEnvironment()});
    const auto dots = static_cast<std::size_t>(seconds / kToneSeconds);
    const auto limit = std::chrono::milliseconds(static_cast<int>(seconds * 2000) + 30'000);
    if (!terminal.WaitFor([&](const PtyTerminal& t) { return DotsWritten(t) >= dots; }, limit)) {
      std::fprintf(stderr, "the program did not play: %s\n", terminal.Dump().c_str());
      std::exit(1);
    }
    at_key = recording.Samples();
    if (terminal.Output().find("audio") != std::string::npos) std::fprintf(stderr, "%s\n", terminal.Dump().c_str());
    terminal.Type("k");
    if (terminal.WaitForExit(kLongWait) != 0) std::fprintf(stderr, "the program did not end well\n");
  }
  recording.WaitForSamples(recording.Samples() + static_cast<std::uint64_t>(rate / 2));
  const std::vector<float> samples = recording.Finish();
  if (std::getenv("TARVOL_BENCH_KEEP") == nullptr) std::remove(recording.Path().c_str());

  RunFigures figures;
  const std::optional<double> onset = OnsetOf(samples);
  if (!onset) return figures;
  std::size_t last = samples.size();
  while (last > 0 && std::abs(samples[last - 1]) <= 0.1f * kToneLevel) --last;
  figures.key_to_silence = (static_cast<double>(last) - static_cast<double>(at_key)) / rate;
  const auto end = std::min<std::size_t>(at_key, last);
  figures.seconds = (static_cast<double>(end) - *onset) / rate;

  // Dropouts: near-silent stretches longer than any the melody has (its
  // lowest tone keeps a level for hundreds of samples; an edge passes zero in
  // one or two). Each delays the rest of the stream by its length.
  std::vector<std::pair<std::size_t, std::size_t>> gaps;  // start, length
  std::size_t still = 0;
  for (auto i = static_cast<std::size_t>(*onset); i < end; ++i) {
    if (std::abs(samples[i]) < 0.1f * kToneLevel) {
      ++still;
    } else {
      if (still >= 8) gaps.emplace_back(i - still, still);
      still = 0;
    }
  }
  figures.dropouts = static_cast<int>(gaps.size());
  for (const auto& gap : gaps) figures.dropped_samples += gap.second;

  // Each tone's pitch in the middle half of its stretch (so that a stream
  // that slipped by a few samples is still read right), the stretches moved
  // on by the dropouts before them.
  double shift = 0;
  std::size_t next_gap = 0;
  for (int k = 0; k < static_cast<int>(divisors.size()); ++k) {
    double start = *onset + shift + static_cast<double>(k) * kToneCycles * rate / kClockHz;
    double stop = start + kToneCycles * rate / kClockHz;
    while (next_gap < gaps.size() && static_cast<double>(gaps[next_gap].first) < stop) {
      shift += static_cast<double>(gaps[next_gap].second);
      stop += static_cast<double>(gaps[next_gap].second);
      ++next_gap;
    }
    if (stop > static_cast<double>(end)) break;
    const double trim = (stop - start) / 4;
    std::vector<double> rising;
    for (const Edge& edge :
         EdgesOf(samples, static_cast<std::size_t>(start + trim), static_cast<std::size_t>(stop - trim))) {
      if (edge.rising) rising.push_back(edge.at);
    }
    ++figures.tones;
    const double expected = static_cast<double>(kClockHz) / divisors[static_cast<std::size_t>(k)];
    if (rising.size() < 2 || std::abs(rate / FittedPeriod(rising) - expected) > expected * 1e-4) {
      ++figures.off_pitch;
    }
  }
  return figures;
}

}  // namespace
}  // namespace tarvol::testing

int main(int argc, char** argv) {
  using namespace tarvol::testing;
  double seconds = 60;
  int runs = 3;
  int record_msec = 0;  // the server's own
  SoundServerKind kind = SoundServerKind::kPulseAudio;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--seconds") {
      seconds = std::stod(value);
    } else if (option == "--runs") {
      runs = std::stoi(value);
    } else if (option == "--record-msec") {
      record_msec = std::stoi(value);
    } else if (option == "--server") {
      kind = value == "pipewire" ? SoundServerKind::kPipeWire : SoundServerKind::kPulseAudio;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--runs N] [--server pulseaudio|pipewire] [--record-msec MS]\n",
                   argv[0]);
      return 2;
    }
  }
  const std::vector<int> divisors = MelodyDivisors(static_cast<int>(seconds / kToneSeconds) + 10);
  double total_seconds = 0, worst_latency = 0, latency_sum = 0;
  int total_dropouts = 0, total_off = 0, total_tones = 0;
  for (int run = 1; run <= runs; ++run) {
    const RunFigures f = PlayOnce(kind, seconds, record_msec, divisors);
    std::printf("run %d: %.1f s, %d dropouts (%zu samples), %d of %d tones off pitch, key to silence %.3f s\n", run,
                f.seconds, f.dropouts, f.dropped_samples, f.off_pitch, f.tones, f.key_to_silence);
    std::fflush(stdout);
    total_seconds += f.seconds;
    total_dropouts += f.dropouts;
    total_off += f.off_pitch;
    total_tones += f.tones;
    latency_sum += f.key_to_silence;
    worst_latency = std::max(worst_latency, f.key_to_silence);
  }
  std::printf(
      "total: %.1f min, %.2f dropouts per minute, %d of %d tones off pitch, key to silence mean %.3f s, "
      "worst %.3f s (one tone is %.3f s)\n",
      total_seconds / 60, total_dropouts / (total_seconds / 60), total_off, total_tones, latency_sum / runs,
      worst_latency, kToneSeconds);
  return 0;
}
