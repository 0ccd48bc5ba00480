/*
 * Turns the arguments of a scan into a range of songs and an output format, and writes a formatted
 * row for each song summary that ScanSongs hands back. ReadOptions settles every option before any
 * output, Row makes the text of one summary, and RunScanCommand joins them with the progress bar.
 * The stream's state decides the result: a failed write ends the scan early through OutputFailed,
 * and the exit status is taken from the stream afterwards.
 */
#include "tools/scan_command.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>

#include "services/error_messages.h"
#include "tools/command_line.h"
#include "tools/descriptor_output.h"
#include "tools/progress_bar.h"
#include "tools/song_scan.h"

namespace tarvol::tools {

namespace {

enum class Format { kText, kCsv, kJsonLines };

struct ScanOptions {
  Whole from = -32768;
  Whole to = 32767;
  std::uint64_t tones = 20000;
  Format format = Format::kText;
  // Zero can only mean that --jobs was not given, since the option itself takes 1 to 1024.
  unsigned jobs = 0;  // 0: every core
};

// Options may come in any order, and a repeated one replaces the earlier value. An unknown
// argument or format throws UsageError at once.
ScanOptions ReadOptions(std::span<char* const> arguments) {
  ScanOptions options;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string_view argument = reader.Take();
    if (reader.Is(argument, "--from")) {
      options.from = ParseSongNumber("--from", reader.ValueOf("--from"));
    } else if (reader.Is(argument, "--to")) {
      options.to = ParseSongNumber("--to", reader.ValueOf("--to"));
    } else if (reader.Is(argument, "--tones")) {
      options.tones = static_cast<std::uint64_t>(
          ParseInteger("--tones", reader.ValueOf("--tones"), 0, 1'000'000'000'000));
    } else if (reader.Is(argument, "--jobs")) {
      options.jobs = static_cast<unsigned>(ParseInteger("--jobs", reader.ValueOf("--jobs"), 1, 1024));
    } else if (reader.Is(argument, "--format")) {
      const std::string_view format = reader.ValueOf("--format");
      if (format == "text")
        options.format = Format::kText;
      else if (format == "csv")
        options.format = Format::kCsv;
      else if (format == "jsonl")
        options.format = Format::kJsonLines;
      else
        throw UsageError("--format is text, csv or jsonl, not '" + std::string(format) + "'");
    } else {
      throw UsageError("scan: unknown argument '" + std::string(argument) + "'");
    }
  }
  // Checked after the loop because --from and --to may come in either order, and either may be
  // left at its default. Equal ends pass; --from 10 --to 5 throws.
  if (options.to < options.from) {
    throw UsageError("scan: --to " + std::to_string(options.to) + " comes before --from " +
                     std::to_string(options.from));
  }
  // hardware_concurrency may return 0 when the count is not known, so at least one job is asked
  // for.
  if (options.jobs == 0) options.jobs = std::max(1u, std::thread::hardware_concurrency());
  return options;
}

// The caller picks the text for a missing value to suit its format: a dash, an empty field or
// null.
std::string Optional(const std::optional<Whole>& value, const char* none) {
  return value ? std::to_string(*value) : none;
}

// An error number of 0 means the song had none. The CSV row keeps its seven fields even then: song
// 7 with 20000 tones from 37 to 1000 Hz gives "7,20000,37,1000,,,".
std::string Row(const SongSummary& song, Format format) {
  const std::string message = song.error != 0 ? std::string(ErrorMessage(static_cast<ErrorCode>(song.error))) : "";
  char line[256];
  switch (format) {
    case Format::kText:
      if (song.error != 0) {
        std::snprintf(line, sizeof line, "%6d  %10" PRIu64 "  %6s  %7s  error %d \"%s\" at tone %" PRIu64 "\n",
                      song.song, song.tones, Optional(song.lowest, "-").c_str(), Optional(song.highest, "-").c_str(),
                      song.error, message.c_str(), song.error_tone);
      } else {
        std::snprintf(line, sizeof line, "%6d  %10" PRIu64 "  %6s  %7s  none\n", song.song, song.tones,
                      Optional(song.lowest, "-").c_str(), Optional(song.highest, "-").c_str());
      }
      break;
    case Format::kCsv:
      // The strings made inside the call last until the whole statement ends, so their c_str()
      // pointers hold while snprintf reads them.
      std::snprintf(line, sizeof line, "%d,%" PRIu64 ",%s,%s,%s,%s,%s\n", song.song, song.tones,
                    Optional(song.lowest, "").c_str(), Optional(song.highest, "").c_str(),
                    song.error != 0 ? std::to_string(song.error).c_str() : "", message.c_str(),
                    song.error != 0 ? std::to_string(song.error_tone).c_str() : "");
      break;
    case Format::kJsonLines: {
      const std::string error = song.error != 0 ? "{\"number\":" + std::to_string(song.error) + ",\"message\":\"" +
                                                      message + "\",\"tone\":" + std::to_string(song.error_tone) + "}"
                                                : "null";
      std::snprintf(line, sizeof line,
                    "{\"song\":%d,\"tones\":%" PRIu64 ",\"lowest_hz\":%s,\"highest_hz\":%s,\"error\":%s}\n", song.song,
                    song.tones, Optional(song.lowest, "null").c_str(), Optional(song.highest, "null").c_str(),
                    error.c_str());
      break;
    }
  }
  return line;
}

// Carries no reason, since that is read from the stream later. Its own type lets other exceptions
// from the scan pass through.
struct OutputFailed {};

}  // namespace

int RunScanCommand(std::span<char* const> arguments, std::ostream& out, std::ostream& messages, bool show_progress) {
  const ScanOptions options = ReadOptions(arguments);
  switch (options.format) {
    // The headings line up with the column widths in Row: 6, 10, 6 and 7 characters, two spaces
    // apart.
    case Format::kText: out << "  song       tones  lowest  highest  run-time error\n"; break;
    case Format::kCsv: out << "song,tones,lowest_hz,highest_hz,error,message,error_tone\n"; break;
    case Format::kJsonLines: break;
  }
  ProgressBar bar(show_progress, "scanning");
  try {
    ScanSongs(
        options.from, options.to, options.tones, options.jobs,
        [&](const SongSummary& song) {
          out << Row(song, options.format);
          // Tested after each row, so that a long scan stops soon after its output fails.
          if (!out) throw OutputFailed{};
        },
        [&](double fraction) { bar.Show(fraction); });
  } catch (const OutputFailed&) {
  }
  bar.End();
  // Reached after a full scan as well as a stopped one, so both get their exit status here.
  if (const std::string failure = OutputFailure(out); !failure.empty()) {
    messages << "melodrift: cannot write the scan: " << failure << '\n';
    return 1;
  }
  return 0;
}

}  // namespace tarvol::tools
