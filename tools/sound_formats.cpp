#include "tools/sound_formats.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

namespace tarvol::tools {

namespace {

constexpr std::array kTypes = {
    SoundType{"wav", ".wav .wave", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
    SoundType{"rf64", ".rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
    SoundType{"flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
    SoundType{"ogg", ".ogg .oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
    SoundType{"opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true},
    // libsndfile's MP3 encoder leaves its last frames out on a pipe.
    SoundType{"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
    // Notes, not samples: built whole in memory, so a stream too.
    SoundType{"midi", ".mid .midi .smf", kMidiFormat, true},
};

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Little-endian numbers and four-letter tags, one after the other.
template <std::size_t N>
class HeaderWriter {
 public:
  explicit HeaderWriter(std::array<unsigned char, N>& bytes) : at_(bytes.data()) {}
  void Number(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at_++ = static_cast<unsigned char>(value >> (8 * i));
  }
  void Tag(const char* text) { at_ = std::copy(text, text + 4, at_); }
  // The format chunk: 16-bit PCM, one channel.
  void Format(std::uint32_t rate) {
    Tag("fmt ");
    Number(16, 4);  // the chunk's size
    Number(1, 2);   // PCM
    Number(1, 2);   // one channel
    Number(rate, 4);
    Number(2 * std::uint64_t{rate}, 4);  // bytes a second
    Number(2, 2);                        // bytes a frame
    Number(16, 2);                       // bits a sample
  }

 private:
  unsigned char* at_;
};

constexpr std::uint64_t kNoSize = 0xFFFFFFFF;

}  // namespace

std::span<const SoundType> SoundTypes() { return kTypes; }

const SoundType* SoundTypeNamed(std::string_view name) {
  if (SameLetters(name, "vorbis")) name = "ogg";
  for (const SoundType& type : kTypes) {
    if (SameLetters(type.name, name)) return &type;
  }
  return nullptr;
}

const SoundType* SoundTypeOfPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return nullptr;
  const std::string_view ending = path.substr(dot);
  for (const SoundType& type : kTypes) {
    std::string_view rest = type.extensions;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      if (SameLetters(rest.substr(0, space), ending)) return &type;
      rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
  }
  return nullptr;
}

std::string SoundTypeNames() {
  std::string names;
  for (const SoundType& type : kTypes) {
    if (!names.empty()) names += ", ";
    names += type.name;
  }
  return names;
}

std::string SoundTypeProblem(const SoundType& type, std::uint32_t rate) {
  if (type.format == kMidiFormat) return {};
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = type.format;
  if (sf_format_check(&info) == 0) {
    return "this libsndfile cannot write " + std::string(type.name) + " at " + std::to_string(rate) + " Hz";
  }
  // The kinds whose rates are narrower than --rate's, said in the rates
  // --rate takes (the library's own words name rates it refuses); its MP3
  // encoder also leaks its state when it refuses a rate.
  if ((type.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && rate > 48000) {
    return "mp3 takes --rate 44100 or 48000, not " + std::to_string(rate);
  }
  if ((type.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && rate != 48000) {
    return "opus takes --rate 48000 only (the default), not " + std::to_string(rate);
  }
  // Some limits only show when a file is opened: a virtual one, to nowhere.
  SF_VIRTUAL_IO nowhere{};
  nowhere.get_filelen = [](void*) -> sf_count_t { return 0; };
  nowhere.seek = [](sf_count_t offset, int, void*) -> sf_count_t { return offset; };
  nowhere.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
  nowhere.write = [](const void*, sf_count_t count, void*) -> sf_count_t { return count; };
  nowhere.tell = [](void*) -> sf_count_t { return 0; };
  SNDFILE* file = sf_open_virtual(&nowhere, SFM_WRITE, &info, nullptr);
  if (file == nullptr) {
    std::string reason = sf_strerror(nullptr);
    if (reason.starts_with("Error : ")) reason.erase(0, 8);
    return reason;
  }
  sf_close(file);
  return {};
}

WaveContainer WaveContainerFor(std::uint64_t samples) {
  // A WAV file's RIFF size counts everything after its first 8 bytes.
  return kWavHeaderBytes - 8 + 2 * samples <= 0xFFFFFFFF ? WaveContainer::kWav : WaveContainer::kRf64;
}

std::array<unsigned char, kWavHeaderBytes> WavHeader(std::uint32_t rate, std::uint64_t samples) {
  const bool fits = WaveContainerFor(samples) == WaveContainer::kWav;
  const std::uint64_t data_bytes = 2 * samples;
  std::array<unsigned char, kWavHeaderBytes> header{};
  HeaderWriter writer(header);
  writer.Tag("RIFF");
  writer.Number(fits ? kWavHeaderBytes - 8 + data_bytes : kNoSize, 4);
  writer.Tag("WAVE");
  writer.Format(rate);
  writer.Tag("data");
  writer.Number(fits ? data_bytes : kNoSize, 4);
  return header;
}

std::array<unsigned char, kRf64HeaderBytes> Rf64Header(std::uint32_t rate, std::uint64_t samples) {
  const std::uint64_t data_bytes = 2 * samples;
  std::array<unsigned char, kRf64HeaderBytes> header{};
  HeaderWriter writer(header);
  writer.Tag("RF64");
  writer.Number(kNoSize, 4);  // the sizes are in the ds64 chunk
  writer.Tag("WAVE");
  writer.Tag("ds64");
  writer.Number(28, 4);  // the chunk's size
  writer.Number(kRf64HeaderBytes - 8 + data_bytes, 8);
  writer.Number(data_bytes, 8);
  writer.Number(samples, 8);  // frames
  writer.Number(0, 4);        // no table of other chunks' sizes
  writer.Format(rate);
  writer.Tag("data");
  writer.Number(kNoSize, 4);
  return header;
}

}  // namespace tarvol::tools
