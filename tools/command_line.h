#pragma once
// Argument reading shared by melodrift's commands. A bad argument is a
// UsageError whose text is the one-line message for standard error.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/single.h"
#include "platform/sound/speaker_voice.h"

namespace tarvol::tools {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A whole number from `low` to `high`, written in decimal with an optional
// sign; anything else is a UsageError naming `option`.
std::int64_t ParseInteger(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high);

// A song number, -32768 to 32767, given to `option`.
Whole ParseSongNumber(std::string_view option, std::string_view text);

// Walks the arguments of one command: `--name value` and `--name=value`.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::span<char* const> arguments) : arguments_(arguments) {}

  bool Done() const { return next_ >= arguments_.size(); }
  // The next argument; it is taken.
  std::string_view Take();
  // The value of an option just taken with Take(): its "=value" part, or the
  // next argument. A missing value is a UsageError.
  std::string_view ValueOf(std::string_view option);
  // Whether `argument` is the option `name` (or its other spelling
  // `other_name`), alone or as `name=value`. An option met a second time is
  // a UsageError: one value each, never a silent last one.
  bool Is(std::string_view argument, std::string_view name, std::string_view other_name = {});

 private:
  std::span<char* const> arguments_;
  std::size_t next_ = 0;
  std::optional<std::string_view> inline_value_;
  std::vector<std::string_view> seen_;  // the options met so far, by their first spelling
};

// The options that say how the tones sound, for every command that plays
// them: `--voice ideal|pc` and `--volume DB` (decibels relative to full
// scale, -90 to -3). When `argument` (just taken) is one of them, reads
// its value into `sound` and returns true; a bad value is a UsageError.
bool ReadSoundOption(ArgumentReader& reader, std::string_view argument, platform::ToneSound& sound);

}  // namespace tarvol::tools
