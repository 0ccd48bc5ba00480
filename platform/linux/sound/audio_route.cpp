#include "platform/linux/sound/audio_route.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/sound/shown_text.h"

namespace tarvol::platform {

namespace {

// SDL's driver names match without regard to case; "pulse" and "pulseaudio"
// are the server's.
bool NamesSoundServer(std::string_view driver) {
  constexpr std::string_view kPulse = "pulse";
  return driver.size() >= kPulse.size() && std::equal(kPulse.begin(), kPulse.end(), driver.begin(), [](char a, char b) {
           return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
         });
}

std::string_view FirstDriver(const AudioSettings& settings) {
  const std::string_view list(*settings.drivers);
  return list.substr(0, list.find(','));
}

bool TriesSoundServerFirst(const AudioSettings& settings) {
  return !settings.drivers || NamesSoundServer(FirstDriver(settings));
}

// PipeWire asked for first: its PulseAudio service, where it runs, takes the
// stream too, and only the stream can drop what it holds.
bool TriesPipeWireFirst(const AudioSettings& settings) {
  if (!settings.drivers) return false;
  const std::string_view first = FirstDriver(settings);
  constexpr std::string_view kPipeWire = "pipewire";
  return first.size() == kPipeWire.size() &&
         std::equal(first.begin(), first.end(), kPipeWire.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

// Set to something: an empty value counts as unset, as it does for SDL.
std::optional<std::string> Variable(const std::vector<std::string>& strings, std::string_view name) {
  std::optional<std::string> value = ValueOf(strings, name);
  if (value && value->empty()) value.reset();
  return value;
}

}  // namespace

AudioSettings ReadAudioSettings(Environment& environment) {
  const std::vector<std::string> strings = environment.Strings();
  return {Variable(strings, "SDL_AUDIODRIVER"), Variable(strings, "PULSE_SERVER"), false};
}

bool TriesSoundServer(const AudioSettings& settings) {
  if (!settings.drivers || TriesPipeWireFirst(settings)) return true;
  std::string_view list(*settings.drivers);
  while (!list.empty()) {
    const std::string_view name = list.substr(0, list.find(','));
    if (NamesSoundServer(name)) return true;
    list.remove_prefix(std::min(list.size(), name.size() + 1));
  }
  return false;
}

AudioRouteChoice ChooseAudioRoute(const AudioSettings& settings, SoundServerState server) {
  if (!TriesSoundServer(settings)) return {AudioRoute::kAudioLibrary, ""};
  // Whether SDL itself would go to the server: only then must a server
  // that cannot play be kept from it.
  bool sdl_meets_server = !settings.drivers;
  for (std::string_view list = settings.drivers ? std::string_view(*settings.drivers) : ""; !list.empty();) {
    const std::string_view name = list.substr(0, list.find(','));
    sdl_meets_server = sdl_meets_server || NamesSoundServer(name);
    list.remove_prefix(std::min(list.size(), name.size() + 1));
  }
  switch (server) {
    case SoundServerState::kNoOutput:
      if (!sdl_meets_server) return {AudioRoute::kAudioLibrary, ""};
      return {AudioRoute::kSilence, "the sound server has no output"};
    case SoundServerState::kNoAnswer:
      if (!sdl_meets_server) return {AudioRoute::kAudioLibrary, ""};
      return {AudioRoute::kSilence, "the sound server does not answer"};
    case SoundServerState::kHasOutput:
      if (!settings.device_named && (TriesSoundServerFirst(settings) || TriesPipeWireFirst(settings))) {
        return {AudioRoute::kServerStream, ""};
      }
      return {AudioRoute::kAudioLibrary, ""};
    case SoundServerState::kNotThere:
      if (settings.sound_server && TriesSoundServerFirst(settings)) {
        return {AudioRoute::kSilence, "the sound server " + ShownText(*settings.sound_server) + " cannot be reached"};
      }
      return {AudioRoute::kAudioLibrary, ""};
  }
  return {AudioRoute::kAudioLibrary, ""};
}

}  // namespace tarvol::platform
