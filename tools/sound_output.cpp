#include "tools/sound_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <bit>
#include <cerrno>
#include <cstring>

namespace tarvol::tools {

namespace {

constexpr std::size_t kPage = 4096;

bool IsWaveFamily(const SoundType& type) {
  const int major = type.format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_RF64;
}

std::string LibraryReason(SNDFILE* file) {
  std::string reason = sf_strerror(file);
  if (reason.starts_with("Error : ")) reason.erase(0, 8);
  if (reason.starts_with("System error : ")) reason.erase(0, 15);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return reason;
}

}  // namespace

SoundOutput::SoundOutput(const std::string& path, const SoundType& type, std::uint32_t rate)
    : type_(type), rate_(rate), file_(std::make_unique<ReplacingFile>(path)) {
  if (!file_->Opened()) {
    error_ = file_->Error();
    return;
  }
  descriptor_ = file_->Descriptor();
  stream_ = file_->IsStream();
  // The samples are laid out here where the processor's order is the file's.
  laid_out_here_ = IsWaveFamily(type) && std::endian::native == std::endian::little;
  opened_ = true;
}

SoundOutput::~SoundOutput() {
  if (sound_file_ != nullptr) sf_close(sound_file_);
}

std::string SoundOutput::Error() const {
  std::lock_guard<std::mutex> lock(error_mutex_);
  return error_;
}

void SoundOutput::Fail(std::string reason) {
  std::lock_guard<std::mutex> lock(error_mutex_);
  if (!failed_.exchange(true)) error_ = std::move(reason);
}

std::size_t SoundOutput::Lead(std::uint64_t expected) const {
  if (!laid_out_here_ || stream_) return 0;
  const bool rf64 = (type_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 ||
                    WaveContainerFor(expected) == WaveContainer::kRf64;
  return (rf64 ? kRf64HeaderBytes : kWavHeaderBytes) % kPage / 2;
}

bool SoundOutput::Begin(std::uint64_t samples) {
  if (laid_out_here_) {
    const bool rf64 = !stream_ && ((type_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 ||
                                   WaveContainerFor(samples) == WaveContainer::kRf64);
    if (rf64) {
      const auto header = Rf64Header(rate_, samples);
      header_bytes_ = header.size();
      WriteBytes(header.data(), header.size(), 0);
    } else {
      // On a stream too long for its sizes, they say "as long as it goes on".
      const auto header = WavHeader(rate_, samples);
      header_bytes_ = header.size();
      WriteBytes(header.data(), header.size(), stream_ ? -1 : 0);
    }
    // Nothing is reserved ahead: the blocks are the writes' own, so that a
    // render killed beyond any handler (SIGKILL) leaves no more on the disk
    // than it had written, and a full disk is a write that fails.
    return !stream_;
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate_);
  info.channels = 1;
  info.format = type_.format;
  if (!stream_) {
    // The library's own writes to a file: each one's failure kept here,
    // since some of its encoders (MP3) do not pass it on.
    static SF_VIRTUAL_IO file_io = {
        [](void* self) -> sf_count_t {
          struct stat status {};
          return fstat(static_cast<SoundOutput*>(self)->descriptor_, &status) == 0 ? status.st_size : -1;
        },
        [](sf_count_t offset, int whence, void* self) -> sf_count_t {
          return lseek(static_cast<SoundOutput*>(self)->descriptor_, offset, whence);
        },
        [](void* bytes, sf_count_t count, void* self) -> sf_count_t {
          return read(static_cast<SoundOutput*>(self)->descriptor_, bytes, static_cast<std::size_t>(count));
        },
        [](const void* bytes, sf_count_t count, void* self) -> sf_count_t {
          auto* output = static_cast<SoundOutput*>(self);
          return output->WriteBytes(bytes, static_cast<std::size_t>(count), -1) ? count : 0;
        },
        [](void* self) -> sf_count_t { return lseek(static_cast<SoundOutput*>(self)->descriptor_, 0, SEEK_CUR); },
    };
    sound_file_ = sf_open_virtual(&file_io, SFM_WRITE, &info, this);
  } else {
    // A stream goes one way. At its end the library goes back to mend what
    // it wrote first (FLAC's STREAMINFO: the length and the checksum); on a
    // pipe those bytes would land after the last frame, where no reader
    // takes them. Its seeks are played along with, and a write behind the
    // stream's end is left out: the stream keeps what it said at its start
    // (a length of 0, "not known", and no checksum), which readers accept.
    static SF_VIRTUAL_IO stream_io = {
        [](void* self) -> sf_count_t { return static_cast<sf_count_t>(static_cast<SoundOutput*>(self)->written_); },
        [](sf_count_t offset, int whence, void* self) -> sf_count_t {
          auto* output = static_cast<SoundOutput*>(self);
          const auto end = static_cast<sf_count_t>(output->written_);
          const sf_count_t at = whence == SEEK_SET   ? offset
                                : whence == SEEK_CUR ? output->position_ + offset
                                                     : end + offset;
          if (at < 0 || at > end) return -1;
          output->position_ = at;
          return at;
        },
        [](void*, sf_count_t, void*) -> sf_count_t { return 0; },
        [](const void* bytes, sf_count_t count, void* self) -> sf_count_t {
          auto* output = static_cast<SoundOutput*>(self);
          const auto end = static_cast<sf_count_t>(output->written_);
          if (output->position_ + count <= end) {
            output->position_ += count;  // a mend of what has gone: left out
            return count;
          }
          // Past the end: the part beyond it is new.
          const sf_count_t skip = end - output->position_;
          if (!output->WriteBytes(static_cast<const char*>(bytes) + skip, static_cast<std::size_t>(count - skip), -1)) {
            return 0;
          }
          output->position_ += count;
          return count;
        },
        [](void* self) -> sf_count_t { return static_cast<SoundOutput*>(self)->position_; },
    };
    sound_file_ = sf_open_virtual(&stream_io, SFM_WRITE, &info, this);
  }
  if (sound_file_ == nullptr && !failed_) Fail(LibraryReason(nullptr));
  return false;
}

void SoundOutput::WriteAt(std::uint64_t first, std::span<const short> samples) {
  WriteBytes(samples.data(), samples.size_bytes(), static_cast<off_t>(header_bytes_ + 2 * first));
}

void SoundOutput::Write(std::span<const short> samples) {
  if (failed_) return;
  if (laid_out_here_) {
    WriteBytes(samples.data(), samples.size_bytes(), -1);
    return;
  }
  const auto count = static_cast<sf_count_t>(samples.size());
  errno = 0;
  if (sf_write_short(sound_file_, samples.data(), count) != count) {
    // Some of the library's encoders lose the system's reason on the way.
    const int system_error = errno;
    Fail(system_error != 0 ? std::strerror(system_error) : LibraryReason(sound_file_));
  }
}

void SoundOutput::WriteWhole(std::span<const unsigned char> bytes) { WriteBytes(bytes.data(), bytes.size(), -1); }

bool SoundOutput::WriteBytes(const void* bytes, std::size_t size, off_t offset) {
  if (failed_) return false;
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = offset < 0 ? write(descriptor_, at, size) : pwrite(descriptor_, at, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing is a full disk that gave no reason.
      Fail(std::strerror(written < 0 ? errno : ENOSPC));
      return false;
    }
    at += written;
    size -= static_cast<std::size_t>(written);
    if (offset >= 0) offset += written;
    if (stream_) written_ += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool SoundOutput::Finish() {
  if (sound_file_ != nullptr) {
    // The library writes what it still holds (and a file's header) now.
    if (const int code = sf_close(sound_file_); code != 0) Fail(sf_error_number(code));
    sound_file_ = nullptr;
  }
  if (failed_) return false;  // a temporary file goes with file_
  if (!file_->Commit()) {
    Fail(file_->Error());
    return false;
  }
  return true;
}

}  // namespace tarvol::tools
