#include "tools/play_command.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/random.h"
#include "platform/linux/process/process_environment.h"
#include "platform/linux/process/signal_handling.h"
#include "platform/linux/sound/pc_speaker_tone_device.h"
#include "platform/linux/sound/system_tone_device.h"
#include "services/error_messages.h"
#include "services/program_end.h"
#include "services/tone_output.h"
#include "tools/command_line.h"
#include "tools/played_song.h"

namespace tarvol::tools {

namespace {

// The device name that asks for the PC speaker rather than an audio device.
constexpr std::string_view kSpeakerDevice = "speaker";

struct PlayOptions {
  std::optional<Whole> song;  // empty: the first edition's melody (song 1280)
  platform::AudioOutputChoice choice;
};

PlayOptions ReadOptions(std::span<char* const> arguments) {
  PlayOptions options;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string_view argument = reader.Take();
    if (reader.Is(argument, "--song")) {
      options.song = static_cast<Whole>(ParseInteger("--song", reader.ValueOf("--song"), -32768, 32767));
    } else if (ReadSoundOption(reader, argument, options.choice.sound)) {
    } else if (reader.Is(argument, "--device")) {
      options.choice.device_name = std::string(reader.ValueOf("--device"));
    } else {
      throw UsageError("play: unknown argument '" + std::string(argument) + "'");
    }
  }
  if (!options.choice.device_name.empty() && options.choice.device_name != kSpeakerDevice) {
    platform::ProcessEnvironment environment;
    const std::vector<std::string> names = platform::AudioOutputNames(environment, "melodrift");
    if (std::find(names.begin(), names.end(), options.choice.device_name) == names.end()) {
      throw UsageError("play: no audio device is named '" + options.choice.device_name +
                       "' ('melodrift devices' lists them)");
    }
  }
  return options;
}

// The signal that asked the music to end, 0 while none has. A signal handler
// has nothing but a static to tell the program's thread with.
std::atomic<int> stop_signal{0};

extern "C" void NoteStop(int signal) { stop_signal.store(signal, std::memory_order_relaxed); }

// While alive, SIGINT, SIGTERM and SIGHUP end the music instead of the
// process: the walk sees one at its next key poll, at most a tone later, and
// the tone output's end step then silences the device.
class StopSignals {
 public:
  StopSignals() {
    stop_signal.store(0);
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous_[i]);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Stopped() const { return stop_signal.load(std::memory_order_relaxed) != 0; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[std::size(kSignals)]{};
};

// One line on a terminal's standard error, written over as the music goes on
// and wiped at the end; nothing at all when not shown.
// A terminal that knows no control sequences (TERM dumb or unset) has the
// line written over with spaces instead.
class StatusLine {
 public:
  StatusLine(bool shown, std::string what) : shown_(shown), what_(std::move(what)) {
    const char* term = std::getenv("TERM");
    dumb_ = term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
  }
  void Show(std::uint64_t tones) {
    if (!shown_) return;
    const std::string line = what_ + ", tone " + std::to_string(tones) + " (Ctrl-C stops)";
    // The line only grows as the count does: nothing of the last is left.
    std::fprintf(stderr, dumb_ ? "\r%s" : "\r\033[K%s", line.c_str());
    width_ = line.size();
    std::fflush(stderr);
  }
  void Wipe() {
    if (!shown_) return;
    if (dumb_) {
      std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    } else {
      std::fputs("\r\033[K", stderr);
    }
    std::fflush(stderr);
  }

 private:
  bool shown_;
  bool dumb_ = false;
  std::string what_;
  std::size_t width_ = 0;
};

// The players' services with no screen: the key poll reports a key once a
// stop signal has come.
class PlayOperations final : public PlayedSongOperations {
 public:
  PlayOperations(RandomGenerator& generator, ToneOutput& output, const StopSignals& stop, StatusLine& status)
      : PlayedSongOperations(generator), output_(output), stop_(stop), status_(status) {}

  void PlayTone(Whole frequency, Single duration) override {
    output_.PlayTone(frequency, duration);
    status_.Show(++tones_);
  }
  KeyText PollKey() override { return stop_.Stopped() ? KeyText::Character(' ') : KeyText::None(); }

  std::uint64_t tones() const { return tones_; }

 private:
  ToneOutput& output_;
  const StopSignals& stop_;
  StatusLine& status_;
  std::uint64_t tones_ = 0;
};

std::string Describe(const PlayOptions& options) {
  char level[32];
  std::snprintf(level, sizeof level, "%.1f dB", platform::DecibelsOf(options.choice.sound.level));
  return "melodrift: playing song " + std::to_string(options.song.value_or(1280)) + ", " +
         std::string(platform::VoiceName(options.choice.sound.voice)) + " voice at " + level;
}

}  // namespace

int RunPlayCommand(std::span<char* const> arguments, std::ostream& messages, bool show_status) {
  const PlayOptions options = ReadOptions(arguments);
  StatusLine status(show_status, Describe(options));
  const StopSignals stop;
  // A notice during the open: there is no audio device at all.
  bool opening = true;
  bool no_device = false;
  std::unique_ptr<platform::ToneDevice> device;
  {
    // The audio threads start with the signals held: they all reach this one.
    const platform::HeldSignals held;
    platform::SystemToneOptions device_options;
    device_options.program_name = "melodrift";
    device_options.notice = [&](std::string_view line) {
      status.Wipe();
      messages << line << '\n' << std::flush;
    };
    device_options.notice = [&, notice = device_options.notice](std::string_view line) {
      if (!opening) return notice(line);
      no_device = true;
      // The players go on without sound; a command asked to play has nothing to do.
      std::string text(line);
      constexpr std::string_view kPlayers = "; playing without sound";
      if (text.ends_with(kPlayers)) text.replace(text.size() - kPlayers.size(), kPlayers.size(), "; nothing is played");
      notice(text);
    };
    platform::ProcessEnvironment environment;
    platform::AudioOutputChoice choice = options.choice;
    if (choice.device_name == kSpeakerDevice) {
      // Where the speaker cannot be had, one line says why, and the system's
      // default audio device plays.
      device = platform::OpenPcSpeakerToneDevice("melodrift", device_options.notice);
      no_device = false;
      choice.device_name.clear();
    }
    if (!device) device = platform::OpenSystemToneDevice(environment, std::move(device_options), choice);
    opening = false;
    if (no_device) return 1;
  }
  ToneOutput output(*device);
  if (const int error = output.StartUp(); error != 0) {
    messages << "melodrift: " << ErrorMessage(static_cast<ErrorCode>(error)) << '\n';
    return 1;
  }
  RandomGenerator generator;
  PlayOperations operations(generator, output, stop, status);
  const ErrorCode error = WalkPlayedSong(options.song, generator, operations);
  if (error != 0) {
    // As in the players, the tones already queued play out.
    status.Wipe();
    messages << "melodrift: the song ends with run-time error " << error << " \""
             << ErrorMessage(static_cast<ErrorCode>(error)) << "\" at tone " << operations.tones() + 1 << '\n'
             << std::flush;
    if (!stop.Stopped()) output.WaitUntilIdle();
  }
  output.EndStep();
  status.Wipe();
  return 0;
}

int RunDevicesCommand(std::span<char* const> arguments, std::ostream& out, std::ostream& messages) {
  if (!arguments.empty()) throw UsageError("devices: unknown argument '" + std::string(arguments.front()) + "'");
  platform::ProcessEnvironment environment;
  const std::vector<std::string> names = platform::AudioOutputNames(environment, "melodrift");
  for (const std::string& name : names) out << name << '\n';
  // The PC speaker, where the machine has one (whether it is open to the
  // user or not: 'play --device speaker' says).
  const bool speaker = platform::FindSpeakerNode().has_value();
  if (speaker) out << kSpeakerDevice << '\n';
  if (names.empty() && !speaker) {
    messages << "melodrift: the audio library lists no output devices; 'melodrift play' plays on the "
                "system's default one, or on the silent clock\n";
  }
  return 0;
}

}  // namespace tarvol::tools
