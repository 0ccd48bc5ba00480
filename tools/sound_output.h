#pragma once
// SoundOutput: where `render` puts its samples — a file, which replaces its
// target only once complete, or the standard output. A WAV file is laid out
// here: its header, then the samples, which a file takes at their places
// from any thread and a stream takes in
// order. Every other kind goes through libsndfile, in order.
//
// The first write error is kept, with its reason, and makes Finish fail;
// later writes are skipped.

#include <sndfile.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "tools/replacing_file.h"
#include "tools/sound_formats.h"

namespace tarvol::tools {

class SoundOutput {
 public:
  // `path` as ReplacingFile takes it: "-" or /dev/stdout is the standard
  // output; a device or a pipe is written as a stream too. Opened() tells whether it could be
  // opened; Error() says why not.
  SoundOutput(const std::string& path, const SoundType& type, std::uint32_t rate);
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  bool Opened() const { return opened_; }
  // The first failure, one line.
  std::string Error() const;
  // Whether the failure is the target's folder's (Error() names it).
  bool FolderIsCause() const { return file_->FolderIsCause(); }
  // Whether the output is a terminal, where a sound's bytes are only noise.
  bool OnTerminal() const { return stream_ && descriptor_ >= 0 && isatty(descriptor_) == 1; }

  // How many samples short the first block must be for every later block
  // to start on a page boundary of the file, if the samples number
  // `expected` (or are not known yet: 0).
  std::size_t Lead(std::uint64_t expected) const;

  // Once the number of samples is known, before any is written: writes the
  // header. True when WriteAt takes the samples (a WAV file), false when
  // they go to Write in order.
  bool Begin(std::uint64_t samples);
  // Any thread, after Begin said true.
  void WriteAt(std::uint64_t first, std::span<const short> samples);
  // One thread, in order, after Begin said false.
  void Write(std::span<const short> samples);

  // Instead of Begin and the samples, for a kind laid out by its caller
  // (midi): the whole output's bytes, once.
  void WriteWhole(std::span<const unsigned char> bytes);

  // Completes the output (a file is renamed over its target); false, with
  // Error(), when anything could not be written.
  bool Finish();

 private:
  void Fail(std::string reason);
  bool WriteBytes(const void* bytes, std::size_t size, off_t offset);

  const SoundType& type_;
  std::uint32_t rate_;
  std::unique_ptr<ReplacingFile> file_;
  int descriptor_ = -1;
  bool stream_ = false;        // written in order: standard output, a device, a pipe
  std::uint64_t written_ = 0;  // a stream: bytes written so far
  sf_count_t position_ = 0;    // a stream: where the library believes it writes
  bool opened_ = false;
  bool laid_out_here_ = false;  // WAV: header and samples written here
  std::size_t header_bytes_ = 0;
  SNDFILE* sound_file_ = nullptr;
  std::atomic<bool> failed_ = false;
  mutable std::mutex error_mutex_;
  std::string error_;
};

}  // namespace tarvol::tools
