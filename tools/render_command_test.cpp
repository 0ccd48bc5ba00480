/*
 * Runs the render command in-process and checks its status, its messages and the files it leaves.
 * Sound files are read back with libsndfile and compared with the samples that RenderSong gives
 * for the same request, so the tests cover the command's path and not the sound itself. The
 * fixture hands out file names and removes the files after each test.
 */
#include "tools/render_command.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/song_render.h"

namespace tarvol::tools {
namespace {

// Takes the words by value: the command wants pointers to mutable characters, and these copies
// live until it returns. The words start after "render", and the progress bar is off.
int RunRender(std::vector<std::string> words, std::ostream& messages) {
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  return RunRenderCommand(arguments, messages, false);
}

struct SoundFileContents {
  int sample_rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<short> samples;
};

// A file that does not open fails the test here and comes back as empty contents, so that the
// caller's checks go on without a null handle.
SoundFileContents ReadSoundFile(const std::string& path) {
  // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path;
  SoundFileContents contents;
  if (file == nullptr) return contents;
  contents.sample_rate = info.samplerate;
  contents.channels = info.channels;
  contents.format = info.format;
  // Frames and shorts are the same count only in a mono file, which is what the command writes.
  contents.samples.resize(static_cast<std::size_t>(info.frames));
  sf_read_short(file, contents.samples.data(), info.frames);
  sf_close(file);
  return contents;
}

// RenderSong's samples as 16-bit values, to the nearest, ties to even.
std::vector<short> Expected16Bit(const SongRenderRequest& request) {
  std::vector<short> samples;
  RenderSong(request, [&](std::span<const float> block) {
    // Full scale is 32767 on both sides, so -1.0 becomes -32767 and not -32768.
    for (float s : block) samples.push_back(static_cast<short>(std::nearbyint(s * 32767.0f)));
  });
  return samples;
}

class RenderCommandTest : public ::testing::Test {
 protected:
  // Runs after a failed test too; removing a file that was never made does no harm.
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  std::string PathEndingIn(const std::string& suffix) {
    // The process number keeps test processes running at once apart, and the count keeps one
    // test's files apart: the first ends in "-0.wav", the next in "-1.FLAC".
    paths_.push_back("/tmp/melodrift-render-" + std::to_string(getpid()) + "-" + std::to_string(paths_.size()) +
                     suffix);
    return paths_.back();
  }

 private:
  std::vector<std::string> paths_;
};

TEST_F(RenderCommandTest, WritesTheRenderedSamplesAsWavOrFlac) {
  // The fields are the song, the samples, the tones and the sound; here the length is set by 6
  // tones.
  const std::vector<short> expected = Expected16Bit({1280, std::nullopt, 6, {}});
  // The upper-case ending also checks that the kind is found whatever the case of the name.
  for (const auto& [suffix, format] : {std::pair{".wav", SF_FORMAT_WAV}, std::pair{".FLAC", SF_FORMAT_FLAC}}) {
    const std::string path = PathEndingIn(suffix);
    std::ostringstream messages;
    EXPECT_EQ(RunRender({"--song", "1280", "--tones", "6", "-o", path}, messages), 0);
    EXPECT_EQ(messages.str(), "");
    const SoundFileContents contents = ReadSoundFile(path);
    EXPECT_EQ(contents.sample_rate, 48000);
    EXPECT_EQ(contents.channels, 1);
    EXPECT_EQ(contents.format, format | SF_FORMAT_PCM_16);
    EXPECT_TRUE(contents.samples == expected) << suffix;
    // A plain WAV header is 44 bytes and each mono sample takes 2, so any extra chunk would show
    // in the size.
    if (format == SF_FORMAT_WAV) {
      // The header and the samples, nothing after them.
      EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * expected.size());
    }
  }
}

TEST_F(RenderCommandTest, SecondsGiveThatManySamples) {
  const std::string path = PathEndingIn(".wav");
  std::ostringstream messages;
  EXPECT_EQ(RunRender({"--seconds=2.5", "-o", path}, messages), 0);
  // 2.5 s at the default 48000 Hz; the joined "--seconds=2.5" form is tried along the way.
  EXPECT_EQ(ReadSoundFile(path).samples.size(), 120000u);
}

TEST_F(RenderCommandTest, ASongEndingInARunTimeErrorEndsTheFileAndSaysSo) {
  const std::string path = PathEndingIn(".wav");
  std::ostringstream messages;
  EXPECT_EQ(RunRender({"--song", "13116", "--seconds", "60", "-o", path}, messages), 0);
  EXPECT_EQ(messages.str(),
            "melodrift: the song ends with run-time error 5 \"Illegal function call\" at tone 29 "
            "(7.645 s); " +
                path + " ends there\n");
  // The limit is 2880000 samples, but the song stops long before it. The file must hold just the
  // samples up to there, without silence to fill the minute.
  const std::vector<short> expected = Expected16Bit({13116, 48000 * 60, std::nullopt, {}});
  EXPECT_EQ(ReadSoundFile(path).samples, expected);
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * expected.size());
}

TEST_F(RenderCommandTest, BadArgumentsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--tones", "3"},                                   // no output file
      {"--seconds", "1", "--tones", "2", "-o", "x.wav"},  // both lengths
      {"-o", "x.wav"},                                    // neither
      {"--tones", "1", "-o", "x.mp4"},
      {"--tones", "1", "-o", "-", "--type", "mp3"},  // that cannot go to a pipe
      {"--tones", "1", "-o", "x.wav", "--type", "aiff"},
      {"--tones", "1", "-o", "x.wav", "--rate", "22050"},
      {"--tones", "1", "-o", "x.opus", "--rate", "44100"},  // Opus has no such rate
      {"--seconds", "0", "-o", "x.wav"},
      {"--seconds", "1s", "-o", "x.wav"},
      {"--song", "32768", "--tones", "1", "-o", "x.wav"},
      {"--loud", "--tones", "1", "-o", "x.wav"},
  };
  // Each case must throw while the options are read, so no x.wav is left in the working directory.
  // Every case needs at least two words, because the failure text prints both.
  for (const auto& words : cases) {
    std::ostringstream messages;
    EXPECT_THROW(RunRender(words, messages), UsageError) << words[0] << ' ' << words[1];
  }
}

TEST_F(RenderCommandTest, AFileThatCannotBeWrittenIsReported) {
  std::ostringstream messages;
  EXPECT_EQ(RunRender({"--tones", "1", "-o", "/nonexistent-dir/x.wav"}, messages), 1);
  // Only the start is compared, since the reason after it is the system's wording. A missing
  // folder gives "cannot write", not "cannot create".
  EXPECT_EQ(messages.str().rfind("melodrift: cannot write /nonexistent-dir/x.wav: ", 0), 0u) << messages.str();
}

}  // namespace
}  // namespace tarvol::tools
