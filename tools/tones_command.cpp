#include "tools/tones_command.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/error_messages.h"
#include "tools/command_line.h"
#include "services/song_tones.h"

namespace tarvol::tools {

namespace {

enum class Format { kText, kCsv, kJson };

struct TonesOptions {
  std::optional<Whole> song;
  std::uint64_t count = 64;
  Format format = Format::kText;
};

TonesOptions ReadOptions(std::span<char* const> arguments) {
  TonesOptions options;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string_view argument = reader.Take();
    if (reader.Is(argument, "--song")) {
      options.song = static_cast<Whole>(ParseInteger("--song", reader.ValueOf("--song"), -32768, 32767));
    } else if (reader.Is(argument, "--count")) {
      options.count = static_cast<std::uint64_t>(
          ParseInteger("--count", reader.ValueOf("--count"), 0, INT64_MAX));
    } else if (reader.Is(argument, "--format")) {
      const std::string_view format = reader.ValueOf("--format");
      if (format == "text") options.format = Format::kText;
      else if (format == "csv") options.format = Format::kCsv;
      else if (format == "json") options.format = Format::kJson;
      else throw UsageError("--format is text, csv or json, not '" + std::string(format) + "'");
    } else {
      throw UsageError("tones: unknown argument '" + std::string(argument) + "'");
    }
  }
  return options;
}

// A Single's value as the shortest decimal text that reads back as it.
std::string SingleText(Single value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  for (int digits = 1; digits <= 9; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(shorter, nullptr) == value) return shorter;
  }
  return buffer;
}

}  // namespace

int RunTonesCommand(std::span<char* const> arguments, std::ostream& out) {
  const TonesOptions options = ReadOptions(arguments);
  char line[160];
  if (options.format == Format::kText) {
    out << "  tone  frequency  divisor  ticks  pitch\n";
  } else if (options.format == Format::kCsv) {
    out << "tone,frequency_hz,divisor,duration_ticks,pitch_bits\n";
  }
  const SongListingEnd end = ListSongTones(options.song, options.count, [&](const RequestedTone& tone) {
    const std::string ticks = SingleText(tone.duration);
    switch (options.format) {
      case Format::kText:
        std::snprintf(line, sizeof line, "%6" PRIu64 "  %6d Hz  %7u  %5s  0x%08" PRIX32 "\n",
                      tone.index, tone.frequency, tone.divisor, ticks.c_str(), tone.pitch_bits);
        break;
      case Format::kCsv:
        std::snprintf(line, sizeof line, "%" PRIu64 ",%d,%u,%s,0x%08" PRIX32 "\n", tone.index,
                      tone.frequency, tone.divisor, ticks.c_str(), tone.pitch_bits);
        break;
      case Format::kJson:
        std::snprintf(line, sizeof line,
                      "{\"tone\":%" PRIu64 ",\"frequency_hz\":%d,\"divisor\":%u,"
                      "\"duration_ticks\":%s,\"pitch_bits\":\"0x%08" PRIX32 "\"}\n",
                      tone.index, tone.frequency, tone.divisor, ticks.c_str(), tone.pitch_bits);
        break;
    }
    out << line;
  });
  if (end.error != 0) {
    const std::string message(ErrorMessage(static_cast<ErrorCode>(end.error)));
    switch (options.format) {
      case Format::kText:
        out << "error " << end.error << " \"" << message << "\" at tone " << end.tone_index << '\n';
        break;
      case Format::kCsv:
        out << "error," << end.error << ',' << message << ',' << end.tone_index << '\n';
        break;
      case Format::kJson:
        out << "{\"error\":" << end.error << ",\"message\":\"" << message
            << "\",\"tone\":" << end.tone_index << "}\n";
        break;
    }
  }
  return 0;
}

}  // namespace tarvol::tools
