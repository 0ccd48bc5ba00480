#include "platform/linux/sound/audio_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvol::platform {
namespace {

class GivenEnvironment final : public Environment {
 public:
  explicit GivenEnvironment(std::vector<std::string> strings) : strings_(std::move(strings)) {}
  std::vector<std::string> Strings() override { return strings_; }

 private:
  std::vector<std::string> strings_;
};

TEST(AudioRoute, TheSettingsComeFromTheEnvironmentEmptyAsUnset) {
  GivenEnvironment environment(
      {"SDL_AUDIODRIVER=dummy", "SDL_AUDIODRIVER_X=alsa", "PULSE_SERVER=", "SDL_AUDIODRIVER=pipewire", "HOME=/h"});
  const AudioSettings settings = ReadAudioSettings(environment);
  EXPECT_EQ(settings.drivers, "pipewire");
  EXPECT_FALSE(settings.sound_server.has_value());
  EXPECT_FALSE(settings.device_named);
}

struct Case {
  const char* drivers;       // SDL_AUDIODRIVER, null: unset
  const char* sound_server;  // PULSE_SERVER, null: unset
  bool device_named;
  bool probed;              // whether the server is asked at all
  SoundServerState server;  // its answer (kNotThere when not asked)
  AudioRoute route;
  const char* why;
};

constexpr auto kStream = AudioRoute::kServerStream;
constexpr auto kSdl = AudioRoute::kAudioLibrary;
constexpr auto kSilence = AudioRoute::kSilence;
constexpr auto kHas = SoundServerState::kHasOutput;
constexpr auto kNone = SoundServerState::kNoOutput;
constexpr auto kMute = SoundServerState::kNoAnswer;
constexpr auto kAway = SoundServerState::kNotThere;

const Case kCases[] = {
    // SDL's own order: the server first.
    {nullptr, nullptr, false, true, kHas, kStream, ""},
    {nullptr, nullptr, true, true, kHas, kSdl, ""},
    {nullptr, nullptr, false, true, kAway, kSdl, ""},
    {nullptr, nullptr, false, true, kNone, kSilence, "the sound server has no output"},
    {nullptr, nullptr, false, true, kMute, kSilence, "the sound server does not answer"},
    // The server named as SDL's driver, in any case.
    {"pulseaudio", nullptr, false, true, kHas, kStream, ""},
    {"PULSE,alsa", nullptr, false, true, kHas, kStream, ""},
    // Named second: SDL tries it, after another.
    {"alsa,pulseaudio", nullptr, false, true, kHas, kSdl, ""},
    {"alsa,pulseaudio", nullptr, false, true, kMute, kSilence, "the sound server does not answer"},
    // Not named: never asked, whatever it would say.
    {"alsa", nullptr, false, false, kAway, kSdl, ""},
    // PipeWire first: its PulseAudio service takes the stream where it runs;
    // else SDL's own PipeWire driver, which never meets the server.
    {"pipewire", nullptr, false, true, kHas, kStream, ""},
    {"PipeWire,alsa", nullptr, false, true, kHas, kStream, ""},
    {"pipewire", nullptr, true, true, kHas, kSdl, ""},
    {"pipewire", nullptr, false, true, kAway, kSdl, ""},
    {"pipewire", nullptr, false, true, kMute, kSdl, ""},
    {"pipewire", "unix:/nowhere", false, true, kAway, kSdl, ""},
    {"pipewire,pulseaudio", nullptr, false, true, kNone, kSilence, "the sound server has no output"},
    {"alsa,pipewire", nullptr, false, false, kAway, kSdl, ""},
    {"dummy", "unix:/nowhere", false, false, kAway, kSdl, ""},
    // The server the user named, not there: it is the reason.
    {nullptr, "unix:/nowhere", false, true, kAway, kSilence, "the sound server unix:/nowhere cannot be reached"},
    {"pulseaudio", "tcp:\x1b[2Jhost", false, true, kAway, kSilence,
     "the sound server tcp:\\x1b[2Jhost cannot be reached"},
    // A C1 control (CSI as one byte) and a byte of UTF-8 are shown too.
    {nullptr,
     "tcp:\x9b"
     "2J\xc3\xa9",
     false, true, kAway, kSilence, "the sound server tcp:\\x9b2J\\xc3\\xa9 cannot be reached"},
    {"alsa,pulseaudio", "unix:/nowhere", false, true, kAway, kSdl, ""},
    {nullptr, "unix:/here", false, true, kHas, kStream, ""},
};

TEST(AudioRoute, FollowsTheDriversAndTheServersAnswer) {
  for (const Case& c : kCases) {
    AudioSettings settings;
    if (c.drivers != nullptr) settings.drivers = c.drivers;
    if (c.sound_server != nullptr) settings.sound_server = c.sound_server;
    settings.device_named = c.device_named;
    SCOPED_TRACE(std::string(c.drivers ? c.drivers : "(unset)") + " / " +
                 (c.sound_server ? c.sound_server : "(unset)") + " / state " +
                 std::to_string(static_cast<int>(c.server)));
    EXPECT_EQ(TriesSoundServer(settings), c.probed);
    const AudioRouteChoice choice = ChooseAudioRoute(settings, c.server);
    EXPECT_EQ(choice.route, c.route);
    EXPECT_EQ(choice.why, c.why);
  }
}

}  // namespace
}  // namespace tarvol::platform
