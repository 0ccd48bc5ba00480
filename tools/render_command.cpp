#include "tools/render_command.h"

#include <sndfile.h>


#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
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
    } else if (ReadSoundOption(reader, argument, options.request.sound)) {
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

// A WAV file's 44-byte header: 16-bit mono PCM at the tone rate, then
// `samples` samples.
std::array<unsigned char, 44> WavHeader(std::uint32_t samples) {
  std::array<unsigned char, 44> header{};
  unsigned char* at = header.data();
  auto number = [&at](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
  };
  auto tag = [&at](const char* text) { at = std::copy(text, text + 4, at); };
  const std::uint32_t data_bytes = 2 * samples;
  tag("RIFF");
  number(36 + data_bytes, 4);
  tag("WAVE");
  tag("fmt ");
  number(16, 4);  // the format chunk's size
  number(1, 2);   // PCM
  number(1, 2);   // one channel
  number(platform::kToneSampleRate, 4);
  number(2 * platform::kToneSampleRate, 4);  // bytes a second
  number(2, 2);                              // bytes a frame
  number(16, 2);                             // bits a sample
  tag("data");
  number(data_bytes, 4);
  return header;
}

// All of `bytes` at `offset`, or false.
bool WriteAt(int descriptor, const void* bytes, std::size_t size, off_t offset) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = pwrite(descriptor, at, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

// 16-bit samples to a sound file, in the pieces they come in; or, for a WAV
// file whose length is known first, each piece written at its own place by
// the thread that made it, while the samples are still in that core's
// cache, the file's blocks reserved beforehand so that the writes only fill
// them.
class SoundFile {
 public:
  SoundFile(const std::string& path, int format) : wav_(format == SF_FORMAT_WAV) {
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

  // Whether WriteAt takes all of `samples` samples: for a WAV file whose
  // sizes its header can hold, and then it has its header already.
  bool TakeInPlace(std::uint64_t samples) {
    constexpr std::uint64_t kMostSamples = (UINT32_MAX - 36) / 2;
    if (!wav_ || std::endian::native != std::endian::little || samples > kMostSamples ||
        header_bytes_ != off_t{kWavHeaderBytes}) {
      return false;
    }
    // libsndfile's end writes its header again, for no samples; this one,
    // written after it, has the right sizes.
    if (sf_close(file_) != 0) failed_ = true;
    file_ = nullptr;
    const auto header = WavHeader(static_cast<std::uint32_t>(samples));
    if (!::tarvol::tools::WriteAt(descriptor_, header.data(), header.size(), 0)) failed_ = true;
    // Only a help: where the file system cannot, the writes reserve the blocks.
    (void)fallocate(descriptor_, 0, 0, static_cast<off_t>(kWavHeaderBytes + 2 * samples));
    return true;
  }

  // On any thread, once TakeInPlace has said yes.
  void WriteAt(std::uint64_t first, std::span<const short> samples) {
    if (!::tarvol::tools::WriteAt(descriptor_, samples.data(), samples.size_bytes(),
                                  static_cast<off_t>(kWavHeaderBytes + 2 * first))) {
      failed_ = true;
    }
  }

  void Write(std::span<const short> samples) {
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(file_, samples.data(), count) != count) failed_ = true;
  }

  // False when the file could not take every sample.
  bool Finish() {
    bool whole = !failed_ && (file_ == nullptr || sf_close(file_) == 0);
    file_ = nullptr;
    whole = close(descriptor_) == 0 && whole;
    descriptor_ = -1;
    return whole;
  }

 private:
  static constexpr std::size_t kWavHeaderBytes = 44;

  bool wav_;
  int descriptor_ = -1;
  SNDFILE* file_ = nullptr;
  std::string error_;
  off_t header_bytes_ = 0;
  std::atomic<bool> failed_ = false;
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
      options.request, file.Lead(), [&](std::uint64_t samples) { return file.TakeInPlace(samples); },
      [&](std::uint64_t first, std::span<const short> block) { file.WriteAt(first, block); },
      [&](std::span<const short> block) { file.Write(block); },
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
