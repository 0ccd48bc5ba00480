/*
 * Checks how sound kinds are chosen and how WAV headers are laid out. The headers are joined to
 * real samples in a temporary file and read back by libsndfile, a reader that shares no code with
 * their writer. Lengths too large for a test file are checked on numbers and header bytes alone.
 * The last test needs a libsndfile that can write FLAC and Opus.
 */
#include "tools/sound_formats.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarvol::tools {
namespace {

// The limit is (4294967295 - 36) / 2 = 2147483629 samples, rounded down. Their 4294967258 bytes
// plus 36 still fit; one sample more makes 4294967296, one past the largest 32-bit size.
TEST(WaveContainer, AWavFileHoldsAtMostItsThirtyTwoBitSizes) {
  // The RIFF size (36 + data bytes) must fit 32 bits.
  constexpr std::uint64_t kMostWavSamples = (0xFFFFFFFFull - 36) / 2;
  const struct {
    std::uint64_t samples;
    WaveContainer container;
  } cases[] = {
      {0, WaveContainer::kWav},
      {48000ull * 3600 * 12, WaveContainer::kWav},  // twelve hours: 4.15 GB
      {kMostWavSamples, WaveContainer::kWav},
      {kMostWavSamples + 1, WaveContainer::kRf64},
      {48000ull * 36000 * 2, WaveContainer::kRf64},  // twenty hours
      {96000ull * 3600 * 7, WaveContainer::kRf64},   // seven hours at 96000 Hz
  };
  for (const auto& c : cases) EXPECT_EQ(WaveContainerFor(c.samples), c.container) << c.samples;
}

// Writes `header` and `samples` to a file and reads it back with libsndfile.
struct ReadBack {
  int format = 0, rate = 0;
  sf_count_t frames = 0;
  std::vector<short> samples;
};

// The samples go out in the processor's own byte order, so this needs a little-endian machine.
// Both forms are written under a .wav name, so the RF64 answer has to come from the header's
// bytes.
template <std::size_t N>
ReadBack WriteAndRead(const std::array<unsigned char, N>& header, const std::vector<short>& samples) {
  const std::string path = "/tmp/melodrift-header-" + std::to_string(getpid()) + ".wav";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), file);
  std::fwrite(samples.data(), 2, samples.size(), file);
  std::fclose(file);
  SF_INFO info{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
  ReadBack back;
  EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
  // After a failed open, `back` keeps its zeros and empty vector, so the caller's comparisons fail
  // too.
  if (sound != nullptr) {
    back = {info.format, info.samplerate, info.frames, std::vector<short>(static_cast<std::size_t>(info.frames))};
    sf_read_short(sound, back.samples.data(), info.frames);
    sf_close(sound);
  }
  std::remove(path.c_str());
  return back;
}

TEST(WaveHeaders, LibsndfileReadsBothForms) {
  const std::vector<short> samples = {0, 1, -1, 32767, -32768, 1234, 4321};
  const ReadBack wav = WriteAndRead(WavHeader(44100, samples.size()), samples);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.rate, 44100);
  EXPECT_EQ(wav.samples, samples);
  const ReadBack rf64 = WriteAndRead(Rf64Header(96000, samples.size()), samples);
  EXPECT_EQ(rf64.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
  EXPECT_EQ(rf64.rate, 96000);
  EXPECT_EQ(rf64.samples, samples);
}

TEST(WaveHeaders, AStreamTooLongForItsSizesSaysSo) {
  const auto header = WavHeader(48000, 0x80000000ull);
  for (std::size_t at : {std::size_t{4}, std::size_t{40}}) {
    // The AND is 0xFF only when all four bytes are. 0x80000000 samples take 4294967296 bytes, too
    // many for either size field (at 4 and at 40).
    EXPECT_EQ(header[at] & header[at + 1] & header[at + 2] & header[at + 3], 0xFF) << at;
  }
}

TEST(SoundTypes, ChosenByNameOrEnding) {
  const struct {
    const char* path;
    const char* type;  // null: none
  } endings[] = {
      {"a.wav", "wav"},     {"dir.x/A.WAV", "wav"}, {"a.flac", "flac"}, {"a.ogg", "ogg"},   {"a.oga", "ogg"},
      {"a.opus", "opus"},   {"a.mp3", "mp3"},       {"a.rf64", "rf64"}, {"a.mp4", nullptr}, {"wav", nullptr},
      {"a.wav/b", nullptr}, {"a.mid", "midi"},      {"A.MIDI", "midi"}, {"a.smf", "midi"},
  };
  // "wav" has no dot and "a.wav/b" has its dot in a folder's name, so neither chooses a kind.
  for (const auto& e : endings) {
    const SoundType* type = SoundTypeOfPath(e.path);
    EXPECT_EQ(type == nullptr ? "none" : std::string(type->name), e.type == nullptr ? "none" : e.type) << e.path;
  }
  EXPECT_EQ(SoundTypeNamed("Vorbis"), SoundTypeNamed("ogg"));
  EXPECT_EQ(SoundTypeNamed("aiff"), nullptr);
  EXPECT_EQ(SoundTypeNames(), "wav, rf64, flac, ogg, opus, mp3, midi");
}

TEST(SoundTypes, TheLibraryTellsWhatItCannotWrite) {
  EXPECT_EQ(SoundTypeProblem(*SoundTypeNamed("flac"), 96000), "");
  EXPECT_EQ(SoundTypeProblem(*SoundTypeNamed("opus"), 48000), "");
  EXPECT_NE(SoundTypeProblem(*SoundTypeNamed("opus"), 44100), "");
  EXPECT_NE(SoundTypeProblem(*SoundTypeNamed("mp3"), 96000), "");
  EXPECT_EQ(SoundTypeProblem(*SoundTypeNamed("midi"), 96000), "");  // no samples, no rate
}

}  // namespace
}  // namespace tarvol::tools
