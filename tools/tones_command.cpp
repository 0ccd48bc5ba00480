/*
 * Lists a song's tones as text, CSV, one JSON document or JSON lines. The arguments are read in
 * full before anything is written, so a bad one leaves the output untouched. Then comes the
 * format's opening, one record for each tone as ListSongTones hands it to a callback, the error
 * that ended the song, if any, and the JSON document's closing. Whether the output took it all is
 * asked last, and that alone decides the exit status.
 */
#include "tools/tones_command.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/error_messages.h"
#include "services/song_tones.h"
#include "tools/command_line.h"
#include "tools/descriptor_output.h"

namespace tarvol::tools {

namespace {

enum class Format { kText, kCsv, kJson, kJsonLines };

struct TonesOptions {
  std::optional<Whole> song;
  std::uint64_t count = 64;
  Format format = Format::kText;
};

// An option given twice keeps its last value. `song` stays empty without --song, and is handed on
// that way to ListSongTones.
TonesOptions ReadOptions(std::span<char* const> arguments) {
  TonesOptions options;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string_view argument = reader.Take();
    if (reader.Is(argument, "--song")) {
      options.song = ParseSongNumber("--song", reader.ValueOf("--song"));
    } else if (reader.Is(argument, "--count")) {
      // The lower bound of 0 keeps the cast to unsigned from turning a negative count into a huge
      // one.
      options.count = static_cast<std::uint64_t>(ParseInteger("--count", reader.ValueOf("--count"), 0, INT64_MAX));
    } else if (reader.Is(argument, "--format")) {
      const std::string_view format = reader.ValueOf("--format");
      if (format == "text")
        options.format = Format::kText;
      else if (format == "csv")
        options.format = Format::kCsv;
      else if (format == "json")
        options.format = Format::kJson;
      else if (format == "jsonl")
        options.format = Format::kJsonLines;
      else
        throw UsageError("--format is text, csv, json or jsonl, not '" + std::string(format) + "'");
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
  // Tries one significant digit, then two, and stops at the first text that reads back equal: 2.25
  // gives "2", then "2.2", then "2.25". Nine digits are enough for any finite 32-bit float;
  // `buffer` is left for a value that equals nothing, a NaN.
  for (int digits = 1; digits <= 9; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(shorter, nullptr) == value) return shorter;
  }
  return buffer;
}

// One tone as a JSON object (no line end).
std::string ToneObject(const RequestedTone& tone) {
  char line[160];
  // snprintf cuts the text at 159 characters, so a member added here must still fit, or the object
  // loses its closing brace.
  std::snprintf(line, sizeof line,
                "{\"tone\":%" PRIu64
                ",\"frequency_hz\":%d,\"divisor\":%u,"
                "\"duration_ticks\":%s,\"pitch_bits\":\"0x%08" PRIX32 "\"}",
                tone.index, tone.frequency, tone.divisor, SingleText(tone.duration).c_str(), tone.pitch_bits);
  return line;
}

// The members of an error's object, without its braces: number, message,
// tone index and, for a refused request, its frequency. (The messages are
// plain ASCII with no quotes: nothing to escape.)
std::string ErrorMembers(const SongListingEnd& end, std::string_view number_name) {
  std::string members = "\"" + std::string(number_name) + "\":" + std::to_string(end.error) + ",\"message\":\"" +
                        std::string(ErrorMessage(static_cast<ErrorCode>(end.error))) +
                        "\",\"tone\":" + std::to_string(end.tone_index);
  if (end.frequency) members += ",\"frequency_hz\":" + std::to_string(*end.frequency);
  return members;
}

// Thrown by the tone callback to leave ListSongTones early. It carries no reason, since
// OutputFailure reads that from the stream afterwards.
struct OutputFailed {};

}  // namespace

int RunTonesCommand(std::span<char* const> arguments, std::ostream& out, std::ostream& messages) {
  const TonesOptions options = ReadOptions(arguments);
  switch (options.format) {
    case Format::kText: out << "  tone  frequency  divisor  ticks  pitch\n"; break;
    case Format::kCsv: out << "kind,tone,frequency_hz,divisor,duration_ticks,pitch_bits,error,message\n"; break;
    // The document names 1280 when --song is absent, while the listing receives the empty option
    // itself; the two have to mean the same song.
    case Format::kJson: out << "{\"song\":" << options.song.value_or(1280) << ",\"tones\":["; break;
    case Format::kJsonLines: break;
  }
  char line[160];
  SongListingEnd end;
  try {
    end = ListSongTones(options.song, options.count, [&](const RequestedTone& tone) {
      switch (options.format) {
        case Format::kText:
          std::snprintf(line, sizeof line, "%6" PRIu64 "  %6d Hz  %7u  %5s  0x%08" PRIX32 "\n", tone.index,
                        tone.frequency, tone.divisor, SingleText(tone.duration).c_str(), tone.pitch_bits);
          out << line;
          break;
        case Format::kCsv:
          std::snprintf(line, sizeof line, "tone,%" PRIu64 ",%d,%u,%s,0x%08" PRIX32 ",,\n", tone.index, tone.frequency,
                        tone.divisor, SingleText(tone.duration).c_str(), tone.pitch_bits);
          out << line;
          break;
        // The comma goes before each tone but the first, whose index is 1, so the array never ends
        // in one, however early the song stops.
        case Format::kJson: out << (tone.index > 1 ? ",\n" : "\n") << ToneObject(tone); break;
        case Format::kJsonLines: out << ToneObject(tone) << '\n'; break;
      }
      // A stream that takes nothing more ends the listing.
      if (!out) throw OutputFailed{};
    });
  } catch (const OutputFailed&) {
  }
  // After OutputFailed, `end` still holds its initial value, and the failed stream skips this
  // block as well.
  if (out && end.error != 0) {
    const std::string message(ErrorMessage(static_cast<ErrorCode>(end.error)));
    switch (options.format) {
      case Format::kText:
        out << "error " << end.error << " \"" << message << "\" at tone " << end.tone_index << '\n';
        break;
      case Format::kCsv:
        // Fills the same eight columns as a tone's row: divisor, duration and pitch stay empty,
        // and so does the frequency when the error has none. The message is not quoted, so it must
        // hold no comma.
        out << "error," << end.tone_index << ',' << (end.frequency ? std::to_string(*end.frequency) : "") << ",,,,"
            << end.error << ',' << message << '\n';
        break;
      case Format::kJson: break;
      case Format::kJsonLines: out << '{' << ErrorMembers(end, "error") << "}\n"; break;
    }
  }
  // Written even when no tone came or no error occurred, since the opening left an object and an
  // array to close.
  if (options.format == Format::kJson) {
    out << "\n],\"error\":" << (end.error != 0 ? "{" + ErrorMembers(end, "number") + "}" : "null") << "}\n";
  }
  if (const std::string failure = OutputFailure(out); !failure.empty()) {
    messages << "melodrift: cannot write the tones: " << failure << '\n';
    return 1;
  }
  return 0;
}

}  // namespace tarvol::tools
