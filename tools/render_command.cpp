#include "tools/render_command.h"

#include <sndfile.h>


#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/tone_time.h"
#include "services/error_messages.h"
#include "tools/command_line.h"
#include "tools/song_render.h"

namespace tarvol::tools {

namespace {

constexpr double kMostSeconds = 1e7;  // about 116 days

struct RenderOptions {
  SongRenderRequest request;
  std::string output;
  int format = 0;  // libsndfile's major format
};

double ParseSeconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(value > 0) ||
      value > kMostSeconds) {
    throw UsageError("--seconds takes a number of seconds above 0, not '" + std::string(text) + "'");
  }
  return value;
}

int FormatOf(const std::string& path) {
  auto ends_with = [&](std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  if (ends_with(".wav")) return SF_FORMAT_WAV;
  if (ends_with(".flac")) return SF_FORMAT_FLAC;
  throw UsageError("render: the output file's name ends in .wav or .flac, not '" + path + "'");
}

RenderOptions ReadOptions(std::span<char* const> arguments) {
  RenderOptions options;
  std::optional<double> seconds;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string_view argument = reader.Take();
    if (reader.Is(argument, "--song")) {
      options.request.song = static_cast<Whole>(ParseInteger("--song", reader.ValueOf("--song"), -32768, 32767));
    } else if (reader.Is(argument, "--seconds")) {
      seconds = ParseSeconds(reader.ValueOf("--seconds"));
    } else if (reader.Is(argument, "--tones")) {
      options.request.tones =
          static_cast<std::uint64_t>(ParseInteger("--tones", reader.ValueOf("--tones"), 0, 100'000'000));
    } else if (reader.Is(argument, "-o") || reader.Is(argument, "--output")) {
      options.output = std::string(reader.ValueOf("-o"));
    } else {
      throw UsageError("render: unknown argument '" + std::string(argument) + "'");
    }
  }
  if (seconds.has_value() == options.request.tones.has_value()) {
    throw UsageError("render: give either --seconds S or --tones K");
  }
  if (options.output.empty()) throw UsageError("render: give the output file with -o FILE");
  if (seconds) {
    options.request.samples = static_cast<std::uint64_t>(std::llround(*seconds * platform::kToneSampleRate));
  }
  options.format = FormatOf(options.output);
  return options;
}

// 16-bit samples to a sound file, in the pieces they come in.
class SoundFile {
 public:
  SoundFile(const std::string& path, int format) {
    descriptor_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(platform::kToneSampleRate);
    info.channels = 1;
    info.format = format | SF_FORMAT_PCM_16;
    file_ = sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
      error_ = sf_strerror(nullptr);
      return;
    }
    header_bytes_ = lseek(descriptor_, 0, SEEK_CUR);
  }
  ~SoundFile() {
    if (file_ != nullptr) sf_close(file_);
    if (descriptor_ >= 0) close(descriptor_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  bool Opened() const { return file_ != nullptr; }
  const std::string& Error() const { return error_; }

  // How many samples short the first piece must be for every piece to end on
  // a page boundary of the file: writes that do are a plain copy for the
  // system, others cost it about twice as much.
  std::size_t Lead() const {
    return header_bytes_ > 0 ? static_cast<std::size_t>(header_bytes_ % 4096) / 2 : 0;
  }

  void Write(std::span<const short> samples) {
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(file_, samples.data(), count) != count) failed_ = true;
  }

  // False when the file could not take every sample.
  bool Finish() {
    bool whole = !failed_ && sf_close(file_) == 0;
    file_ = nullptr;
    whole = close(descriptor_) == 0 && whole;
    descriptor_ = -1;
    return whole;
  }

 private:
  int descriptor_ = -1;
  SNDFILE* file_ = nullptr;
  std::string error_;
  off_t header_bytes_ = 0;
  bool failed_ = false;
};

class ProgressBar {
 public:
  explicit ProgressBar(bool shown) : shown_(shown) {}
  void Show(double fraction) {
    if (!shown_) return;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\rrendering [%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100));
    std::fflush(stderr);
  }
  void End() {
    if (shown_) std::fputc('\n', stderr);
  }

 private:
  bool shown_;
};

}  // namespace

int RunRenderCommand(std::span<char* const> arguments, std::ostream& messages, bool show_progress) {
  const RenderOptions options = ReadOptions(arguments);
  SoundFile file(options.output, options.format);
  if (!file.Opened()) {
    messages << "melodrift: cannot write " << options.output << ": " << file.Error() << '\n';
    return 1;
  }
  ProgressBar bar(show_progress);
  const SongRenderEnd end = RenderSong16(
      options.request, file.Lead(), [&](std::span<const short> block) { file.Write(block); },
      [&](double fraction) { bar.Show(fraction); });
  bar.End();
  if (!file.Finish()) {
    messages << "melodrift: could not write all of " << options.output << '\n';
    return 1;
  }
  if (end.error != 0) {
    char when[32];
    std::snprintf(when, sizeof when, "%.3f", end.error_seconds);
    messages << "melodrift: the song ends with run-time error " << end.error << " \""
             << ErrorMessage(static_cast<ErrorCode>(end.error)) << "\" at tone " << end.tone_index
             << " (" << when << " s); " << options.output << " ends there\n";
  }
  return 0;
}

}  // namespace tarvol::tools
