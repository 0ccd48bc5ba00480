#include "tools/render_command.h"

#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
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

// 16-bit samples to a sound file, written in large pieces.
class SoundFile {
 public:
  SoundFile(const std::string& path, int format) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(platform::kToneSampleRate);
    info.channels = 1;
    info.format = format | SF_FORMAT_PCM_16;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    buffer_.reserve(kPiece);
  }
  ~SoundFile() {
    if (file_ != nullptr) sf_close(file_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  bool Opened() const { return file_ != nullptr; }
  std::string Error() const { return sf_strerror(file_); }

  // Full scale 1 becomes 32767, to the nearest; the level never reaches it.
  void Write(std::span<const float> samples) {
    for (std::size_t done = 0; done < samples.size();) {
      const std::size_t n = std::min(samples.size() - done, kPiece - buffer_.size());
      const std::size_t start = buffer_.size();
      buffer_.resize(start + n);
      short* out = buffer_.data() + start;
      const float* in = samples.data() + done;
      for (std::size_t k = 0; k < n; ++k) {
        const float scaled = std::clamp(in[k], -1.0f, 1.0f) * 32767.0f;
        out[k] = static_cast<short>(scaled + (scaled < 0 ? -0.5f : 0.5f));
      }
      done += n;
      if (buffer_.size() == kPiece) Flush();
    }
  }

  // False when the file could not take every sample.
  bool Finish() {
    Flush();
    const bool whole = !failed_ && sf_close(file_) == 0;
    file_ = nullptr;
    return whole;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 16;

  void Flush() {
    if (buffer_.empty()) return;
    if (sf_write_short(file_, buffer_.data(), static_cast<sf_count_t>(buffer_.size())) !=
        static_cast<sf_count_t>(buffer_.size())) {
      failed_ = true;
    }
    buffer_.clear();
  }

  SNDFILE* file_ = nullptr;
  std::vector<short> buffer_;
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
  const SongRenderEnd end = RenderSong(
      options.request, [&](std::span<const float> block) { file.Write(block); },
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
