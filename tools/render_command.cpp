/*
 * Renders a song to a sound file, a stream or a MIDI file. ReadOptions checks all arguments
 * together and throws UsageError before any output is opened; RunRenderCommand then refuses
 * terminals, opens a SoundOutput and feeds it from one of two renderers, whose common result tells
 * how the song ended. Write failures are collected by the output and asked for once, through
 * Finish. A song that stops with a run-time error still counts as a finished render, with a
 * message and status 0.
 */
#include "tools/render_command.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "services/error_messages.h"
#include "tools/command_line.h"
#include "tools/progress_bar.h"
#include "tools/replacing_file.h"
#include "tools/song_midi.h"
#include "tools/song_render.h"
#include "tools/sound_formats.h"
#include "tools/sound_output.h"

namespace tarvol::tools {

namespace {

constexpr double kMostSeconds = 1e7;  // about 116 days

// After ReadOptions, exactly one of the request's `samples` and `tones` is set and `type` is not
// null.
struct RenderOptions {
  SongRenderRequest request;
  std::string output;
  const SoundType* type = nullptr;
  std::string_view sample_option;  // the first of --rate, --voice, --volume given
  bool stream = false;             // the output is written in order, never replaced
};

// The whole text must be a number, so "1s" is refused. Writing the test as !(value > 0) also
// refuses "nan", which from_chars accepts, and the upper limit refuses "inf". That limit also
// keeps the sample count small enough for llround: 1e7 s at 96000 Hz is 9.6e11 samples.
double ParseSeconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(value > 0) ||
      value > kMostSeconds) {
    throw UsageError("--seconds takes a number of seconds above 0, not '" + std::string(text) + "'");
  }
  return value;
}

// The text itself is compared, so another spelling of the same number, such as "048000", is
// refused.
std::uint32_t ParseRate(std::string_view text) {
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    if (text == std::to_string(rate)) return rate;
  }
  throw UsageError("--rate is 44100, 48000 or 96000, not '" + std::string(text) + "'");
}

const SoundType& ParseType(std::string_view name) {
  const SoundType* type = SoundTypeNamed(name);
  if (type == nullptr) {
    throw UsageError("--type is one of " + SoundTypeNames() + ", not '" + std::string(name) + "'");
  }
  return *type;
}

// The kind of file: --type, else the name's ending.
const SoundType& TypeOf(const std::string& output, bool stream, const SoundType* named) {
  if (named != nullptr) return *named;
  // A stream whose name has a known ending keeps that kind: a pipe named x.ogg gets Ogg Vorbis,
  // not the FLAC default. Only "-" is not looked up.
  const SoundType* type = output == "-" ? nullptr : SoundTypeOfPath(output);
  // A stream named for no kind (-, /dev/stdout, a pipe) is FLAC: it plays
  // as it comes, losslessly.
  if (type == nullptr && stream) return *SoundTypeNamed("flac");
  if (type == nullptr) {
    throw UsageError("render: no kind of sound file ends like '" + output +
                     "'; name it .wav, .flac, .ogg, "
                     ".opus, .mp3, .rf64 or .mid, or give --type (" +
                     SoundTypeNames() + ")");
  }
  return *type;
}

// The loop only gathers values; whatever depends on two options is worked out after it, so their
// order does not matter. An option given twice takes its last value, except `sample_option`, which
// keeps the first name for the message.
RenderOptions ReadOptions(std::span<char* const> arguments) {
  RenderOptions options;
  std::optional<double> seconds;
  std::string_view seconds_text;
  const SoundType* named = nullptr;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string_view argument = reader.Take();
    if (reader.Is(argument, "--song")) {
      options.request.song = ParseSongNumber("--song", reader.ValueOf("--song"));
    } else if (reader.Is(argument, "--seconds")) {
      seconds_text = reader.ValueOf("--seconds");
      seconds = ParseSeconds(seconds_text);
    } else if (reader.Is(argument, "--tones")) {
      options.request.tones = static_cast<std::uint64_t>(
          ParseInteger("--tones", reader.ValueOf("--tones"), 0, 100'000'000));
    } else if (ReadSoundOption(reader, argument, options.request.sound)) {
      // Cuts a joined value off, so that "--volume=5" is named "--volume"; without '=' the whole
      // argument stays.
      if (options.sample_option.empty()) options.sample_option = argument.substr(0, argument.find('='));
    } else if (reader.Is(argument, "-o", "--output")) {
      options.output = std::string(reader.ValueOf("-o"));
    } else if (reader.Is(argument, "--type")) {
      named = &ParseType(reader.ValueOf("--type"));
    } else if (reader.Is(argument, "--rate")) {
      options.request.sample_rate = ParseRate(reader.ValueOf("--rate"));
      if (options.sample_option.empty()) options.sample_option = "--rate";
    } else {
      throw UsageError("render: unknown argument '" + std::string(argument) + "'");
    }
  }
  // Equal means both given or neither given, and both are wrong.
  if (seconds.has_value() == options.request.tones.has_value()) {
    throw UsageError("render: give either --seconds S or --tones K");
  }
  if (options.output.empty())
    throw UsageError("render: give the output file with -o FILE (or -o - for standard output)");
  if (seconds) {
    // Converted only now, when the rate is final: 2.5 s is 120000 samples at 48000 Hz and 240000
    // at 96000 Hz. Rounding to the nearest can give none, as for 0.00001 s at 48000 Hz, which is
    // 0.48 of a sample.
    options.request.samples = static_cast<std::uint64_t>(std::llround(*seconds * options.request.sample_rate));
    // A file of no sound at all is no render (and FLAC and MP3 have no empty file).
    if (*options.request.samples == 0) {
      char one_sample[32];
      std::snprintf(one_sample, sizeof one_sample, "%g", 1.0 / options.request.sample_rate);
      throw UsageError("render: --seconds " + std::string(seconds_text) + " is less than one sample at " +
                       std::to_string(options.request.sample_rate) + " Hz; give at least " + one_sample + " s");
    }
  }
  // A stream is a stream however it is named: "-", /dev/stdout, a FIFO.
  options.stream = ReplacingFile::NamesStream(options.output);
  // Needs `stream` already set, since a stream without a known ending gets a default kind where a
  // file is refused.
  options.type = &TypeOf(options.output, options.stream, named);
  // Asks whether such an option was given, not what its value is, because the request always holds
  // a rate and only an explicit choice conflicts with MIDI.
  if (options.type->format == kMidiFormat && !options.sample_option.empty()) {
    throw UsageError("render: " + std::string(options.sample_option) +
                     " does not apply to midi: a MIDI file holds the notes, not their sound");
  }
  if (options.stream && !options.type->streams) {
    throw UsageError("render: " + std::string(options.type->name) + " cannot be streamed to " +
                     (options.output == "-" ? std::string("standard output") : "'" + options.output + "'") +
                     "; write it to a file");
  }
  // Some kinds do not take every rate; Opus at 44100 Hz is refused here.
  if (const std::string problem = SoundTypeProblem(*options.type, options.request.sample_rate); !problem.empty()) {
    throw UsageError("render: " + problem);
  }
  return options;
}

std::string OutputName(const std::string& output) { return output == "-" ? "standard output" : output; }

// What could not be done to the output: a folder that takes no new file
// keeps a file from being replaced, or from being made.
std::string Failing(const std::string& output, bool folder_is_cause) {
  if (!folder_is_cause) return "cannot write " + OutputName(output);
  // Whether something already stands under the name decides the verb: replacing it failed, or
  // making it did.
  return (access(output.c_str(), F_OK) == 0 ? "cannot replace " : "cannot create ") + output;
}

// Whether the output is the standard output and that is a terminal, where
// a sound's bytes are only noise.
bool OnTerminal(const std::string& output) {
  // Judged by name alone, so that the usual case is caught before the output is opened. Terminals
  // under other names are found by the opened output's own check.
  const bool standard = output == "-" || output == "/dev/stdout" || output == "/dev/fd/1" ||
                        output == "/proc/self/fd/1";
  return standard && isatty(STDOUT_FILENO) == 1;
}

}  // namespace

int RunRenderCommand(std::span<char* const> arguments, std::ostream& messages, bool show_progress) {
  const RenderOptions options = ReadOptions(arguments);
  if (options.stream && OnTerminal(options.output)) {
    messages << "melodrift: standard output is a terminal; send the sound to a player (-o - | aplay) "
                "or to a file\n";
    return 1;
  }
  SoundOutput output(options.output, *options.type, options.request.sample_rate);
  if (!output.Opened()) {
    messages << "melodrift: " << Failing(options.output, output.FolderIsCause()) << ": " << output.Error() << '\n';
    return 1;
  }
  // Any terminal, however it is named (/dev/tty, /dev/pts/N, a link to one).
  if (output.OnTerminal()) {
    messages << "melodrift: " << options.output
             << " is a terminal; send the sound to a player "
                "(-o - | aplay) or to a file\n";
    return 1;
  }
  // Made only after the refusals above, as its clock starts on construction and the time left is
  // reckoned from it.
  ProgressBar bar(show_progress, "rendering");
  // A MIDI file holds the notes: built whole, then written at once.
  std::uint64_t beyond_reach = 0;  // notes held below their tones' pitch
  // Returns the same kind of end as RenderSong16, so that both branches below share one result;
  // the count of tones out of reach leaves through the captured variable and stays 0 for sound.
  auto write_midi = [&] {
    const SongMidi midi = RenderSongMidi(options.request, [&](double fraction) { bar.Show(fraction); });
    output.WriteWhole(midi.bytes);
    beyond_reach = midi.beyond_reach;
    return midi.end;
  };
  // The length is passed to Lead as 0 when it was given in tones, since the number of samples is
  // not set then. RenderSong16 learns from Begin's answer how to go on, and hands blocks over
  // either with their position, to WriteAt, or in order, to Write.
  const SongRenderEnd end = options.type->format == kMidiFormat
                                ? write_midi()
                                : RenderSong16(
                                      options.request, output.Lead(options.request.samples.value_or(0)),
                                      [&](std::uint64_t samples) { return output.Begin(samples); },
                                      [&](std::uint64_t first, std::span<const short> block) {
                                        output.WriteAt(first, block);
                                      },
                                      [&](std::span<const short> block) { output.Write(block); },
                                      [&](double fraction) { bar.Show(fraction); });
  // Clears the bar's line first, so that no message below is printed onto it.
  bar.End();
  // The writing callbacks above report nothing themselves, so this is the one place where a failed
  // write turns into status 1.
  if (!output.Finish()) {
    messages << "melodrift: " << Failing(options.output, output.FolderIsCause()) << ": " << output.Error() << '\n';
    return 1;
  }
  if (beyond_reach != 0) {
    messages << "melodrift: " << beyond_reach << (beyond_reach == 1 ? " tone is" : " tones are")
             << " above 14080 Hz, the highest pitch a MIDI note reaches, and written at it\n";
  }
  // What was rendered up to the error is kept, so this is news for the user and not a failure.
  if (end.error != 0) {
    char when[32];
    std::snprintf(when, sizeof when, "%.3f", end.error_seconds);
    messages << "melodrift: the song ends with run-time error " << end.error << " \""
             << ErrorMessage(static_cast<ErrorCode>(end.error)) << "\" at tone " << end.tone_index << " (" << when
             << " s); " << OutputName(options.output) << " ends there\n";
  }
  return 0;
}

}  // namespace tarvol::tools
