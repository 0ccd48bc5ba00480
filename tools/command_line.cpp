/*
 * Turns command-line words into checked option values, throwing UsageError with a message for the
 * user when one doesn't fit. A caller takes an argument, asks Is about the options it knows, and
 * after a match calls ValueOf, which gives the text after '=' or else the next argument. That
 * order matters, because Is leaves the '=' text in the reader for ValueOf.
 */
#include "tools/command_line.h"

#include <charconv>
#include <utility>

namespace tarvol::tools {

std::int64_t ParseInteger(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus, so "+5" is read as "5".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text: "12x" parses as 12 but stops at the x.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value < low || value > high) {
    throw UsageError(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return value;
}

Whole ParseSongNumber(std::string_view option, std::string_view text) {
  return static_cast<Whole>(ParseInteger(option, text, -32768, 32767));
}

std::string_view ArgumentReader::Take() {
  // An '=' value nobody asked for must not pass to the next option.
  inline_value_.reset();
  return arguments_[next_++];
}

bool ArgumentReader::Is(std::string_view argument, std::string_view name, std::string_view other_name) {
  const auto spelled = [&](std::string_view spelling) {
    if (spelling.empty()) return false;
    if (argument == spelling) return true;
    // "--volume=5" matches "--volume" and leaves "5"; "--volumes" doesn't match.
    if (argument.size() > spelling.size() && argument.starts_with(spelling) && argument[spelling.size()] == '=') {
      inline_value_ = argument.substr(spelling.size() + 1);
      return true;
    }
    return false;
  };
  if (!spelled(name) && !spelled(other_name)) return false;
  for (const std::string_view seen : seen_) {
    // Both spellings are recorded under the main name, so mixing them still counts as a repeat.
    if (seen == name) {
      throw UsageError(std::string(name) + (other_name.empty() ? "" : " (" + std::string(other_name) + ")") +
                       " is given twice; give it once");
    }
  }
  seen_.push_back(name);
  return true;
}

std::string_view ArgumentReader::ValueOf(std::string_view option) {
  // An empty value, as in "--voice=", still counts as given.
  if (inline_value_) return *std::exchange(inline_value_, std::nullopt);
  if (Done()) throw UsageError(std::string(option) + " needs a value");
  return arguments_[next_++];
}

bool ReadSoundOption(ArgumentReader& reader, std::string_view argument, platform::ToneSound& sound) {
  if (reader.Is(argument, "--voice")) {
    const std::string_view name = reader.ValueOf("--voice");
    const auto voice = platform::VoiceNamed(name);
    if (!voice) {
      throw UsageError("--voice takes " + std::string(platform::kVoiceChoices) + ", not '" + std::string(name) + "'");
    }
    sound.voice = *voice;
    return true;
  }
  if (reader.Is(argument, "--volume")) {
    const std::string_view text = reader.ValueOf("--volume");
    const auto level = platform::LevelFromDecibels(text);
    if (!level) throw UsageError("--volume takes " + platform::VolumeChoices() + ", not '" + std::string(text) + "'");
    sound.level = *level;
    return true;
  }
  return false;
}

}  // namespace tarvol::tools
