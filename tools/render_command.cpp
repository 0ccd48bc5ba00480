#include "tools/render_command.h"

#include <sndfile.h>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Full scale 1 becomes 32767: to the nearest, ties to even, held inside the
// 16-bit range (the level never comes near it); many samples at a time where
// the processor has the instructions for it.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::size_t To16BitWide(const float* in, short* out, std::size_t n) {
  const __m256 scale = _mm256_set1_ps(32767.0f);
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i low = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + k), scale));
    const __m256i high = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + k + 8), scale));
    // The pack works within 128-bit lanes; the permute puts them in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), packed);
  }
  return k;
}
#endif

void To16Bit(const float* in, short* out, std::size_t n) {
  std::size_t k = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) k = To16BitWide(in, out, n);
#endif
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32767.0f);
  for (; k + 8 <= n; k += 8) {
    const __m128i low = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + k), scale));
    const __m128i high = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + k + 4), scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(low, high));
  }
#endif
  for (; k < n; ++k) {
    out[k] = static_cast<short>(std::clamp(std::nearbyint(in[k] * 32767.0f), -32768.0f, 32767.0f));
  }
}

// 16-bit samples to a sound file, written in large pieces on a thread of
// their own, so that the file's writes overlap the rendering.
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
    // The samples follow the header. Pieces that end on the file's page
    // boundaries are written at the speed of a plain copy; the first piece
    // is shortened to get there.
    const off_t header = lseek(descriptor_, 0, SEEK_CUR);
    const auto misaligned = static_cast<std::size_t>(header > 0 ? header % (kPiece * 2) : 0);
    piece_ = kPiece - misaligned / 2;
    for (int i = 0; i < kPieces - 1; ++i) free_.push_back(Piece{std::make_unique<short[]>(kPiece), 0});
    current_ = Piece{std::make_unique<short[]>(kPiece), 0};
    writer_ = std::thread([this] { WritePieces(); });
  }
  ~SoundFile() {
    StopWriter();
    if (file_ != nullptr) sf_close(file_);
    if (descriptor_ >= 0) close(descriptor_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  bool Opened() const { return file_ != nullptr; }
  const std::string& Error() const { return error_; }

  void Write(std::span<const float> samples) {
    for (std::size_t done = 0; done < samples.size();) {
      const std::size_t n = std::min(samples.size() - done, piece_ - current_.size);
      To16Bit(samples.data() + done, current_.samples.get() + current_.size, n);
      current_.size += n;
      done += n;
      if (current_.size == piece_) PassOn();
    }
  }

  // False when the file could not take every sample.
  bool Finish() {
    PassOn();
    StopWriter();
    bool whole = !failed_ && sf_close(file_) == 0;
    file_ = nullptr;
    whole = close(descriptor_) == 0 && whole;
    descriptor_ = -1;
    return whole;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 15;  // samples
  static constexpr int kPieces = 4;              // filling, waiting and being written

  struct Piece {
    std::unique_ptr<short[]> samples;  // kPiece of them
    std::size_t size = 0;              // in use
  };

  // Hands the filled piece to the writer and takes an empty one.
  void PassOn() {
    if (current_.size == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.push_back(std::move(current_));
    changed_.notify_all();
    changed_.wait(lock, [this] { return !free_.empty(); });
    current_ = std::move(free_.front());
    free_.pop_front();
    current_.size = 0;
    piece_ = kPiece;
  }

  void WritePieces() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !ready_.empty() || stopping_; });
      if (ready_.empty()) return;
      Piece piece = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      const auto count = static_cast<sf_count_t>(piece.size);
      const bool written = sf_write_short(file_, piece.samples.get(), count) == count;
      lock.lock();
      if (!written) failed_ = true;
      free_.push_back(std::move(piece));
      changed_.notify_all();
    }
  }

  void StopWriter() {
    if (!writer_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    writer_.join();
  }

  int descriptor_ = -1;
  SNDFILE* file_ = nullptr;
  std::string error_;
  std::size_t piece_ = kPiece;
  Piece current_;

  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> ready_;  // to be written, in order
  std::deque<Piece> free_;
  bool stopping_ = false;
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
