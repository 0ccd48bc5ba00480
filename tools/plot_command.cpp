/*
 * Draws the first tones of a song with cairo and writes them as a PNG or SVG. RunPlotCommand
 * settles the options, lists the tones into a PianoRoll, opens a ReplacingFile and commits it only
 * after WritePicture has returned an empty string, which means success. A PNG goes through
 * WriteBytes straight to the descriptor, while an SVG is gathered by Collect and gets its text
 * elements before it is written. Bad arguments throw UsageError before the ReplacingFile is made;
 * later failures become a message and status 1.
 */
#include "tools/plot_command.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/piano_roll.h"
#include "tools/replacing_file.h"
#include "tools/song_render.h"

namespace tarvol::tools {

namespace {

enum class Picture { kPng, kSvg };

struct PlotOptions {
  std::optional<Whole> song;
  std::uint64_t tones = 256;
  std::string output;
  Picture picture = Picture::kPng;
};

// `suffix` must be lower case, since only `text` is lowered: "roll.PNG" ends with ".png". The
// length check keeps the backward comparison from running past the start of `text`.
bool EndsWith(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

PlotOptions ReadOptions(std::span<char* const> arguments) {
  PlotOptions options;
  // Stays empty unless --type is given, so that an explicit type can be told from the default and
  // wins wherever it stands among the arguments.
  std::optional<Picture> named;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string_view argument = reader.Take();
    if (reader.Is(argument, "--song")) {
      options.song = ParseSongNumber("--song", reader.ValueOf("--song"));
    } else if (reader.Is(argument, "--tones")) {
      options.tones = static_cast<std::uint64_t>(ParseInteger("--tones", reader.ValueOf("--tones"), 1, 100'000));
    } else if (reader.Is(argument, "-o", "--output")) {
      options.output = std::string(reader.ValueOf("-o"));
    } else if (reader.Is(argument, "--type")) {
      const std::string_view type = reader.ValueOf("--type");
      if (type != "png" && type != "svg")
        throw UsageError("plot: --type is png or svg, not '" + std::string(type) + "'");
      named = type == "png" ? Picture::kPng : Picture::kSvg;
    } else {
      throw UsageError("plot: unknown argument '" + std::string(argument) + "'");
    }
  }
  if (options.output.empty()) throw UsageError("plot: give the picture's file with -o FILE (.png or .svg)");
  // The order decides: --type first, then the ending, and only then the PNG default for streams. A
  // pipe named roll.svg therefore gets an SVG.
  if (named) {
    options.picture = *named;
  } else if (EndsWith(options.output, ".png")) {
    options.picture = Picture::kPng;
  } else if (EndsWith(options.output, ".svg")) {
    options.picture = Picture::kSvg;
  } else if (ReplacingFile::NamesStream(options.output)) {
    options.picture = Picture::kPng;  // a stream named for no kind: -, /dev/stdout, a pipe
  } else {
    throw UsageError("plot: the picture's name ends in .png or .svg, not '" + options.output +
                     "'; or give --type png|svg");
  }
  return options;
}

// Where cairo's bytes go: the file's descriptor, the first failure kept.
struct Destination {
  int descriptor;
  int error = 0;
};

// A write may take only part of the bytes, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. The error number is kept in the Destination because cairo's
// status can only say that writing failed.
cairo_status_t WriteBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto& destination = *static_cast<Destination*>(closure);
  while (length > 0) {
    const ssize_t written = write(destination.descriptor, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes sets no errno, so it is reported as a full device; going on instead
      // could loop forever.
      destination.error = written < 0 ? errno : ENOSPC;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += written;
    length -= static_cast<unsigned int>(written);
  }
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws and writes the picture; empty, or why it could not be written.
std::string WritePicture(const PianoRoll& roll, Picture picture, int descriptor) {
  // A song that ended in an error takes the width of one more tone: 28 tones and an error are as
  // wide as 29 tones.
  const int width = PianoRollWidth(roll.tones.size() + (roll.end.error != 0 ? 1 : 0));
  Destination destination{descriptor};
  // An SVG is made whole in memory: its text goes in as text elements (a
  // reader can search and select it), where cairo would draw outlines.
  std::string svg;
  std::vector<PianoRollText> texts;
  cairo_surface_t* surface = picture == Picture::kPng
                                 ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, kPianoRollHeight)
                                 : cairo_svg_surface_create_for_stream(Collect, &svg, width, kPianoRollHeight);
  if (picture == Picture::kSvg) cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  cairo_t* cairo = cairo_create(surface);
  DrawPianoRoll(cairo, roll, picture == Picture::kSvg ? &texts : nullptr);
  // Cairo keeps the first error in the context, even that of a surface that could not be created,
  // so one look after all the drawing is enough. It must come before the context is destroyed.
  cairo_status_t status = cairo_status(cairo);
  cairo_destroy(cairo);
  if (picture == Picture::kPng && status == CAIRO_STATUS_SUCCESS) {
    status = cairo_surface_write_to_png_stream(surface, WriteBytes, &destination);
  }
  cairo_surface_finish(surface);  // an SVG is written out now
  // Finishing can fail too, so the surface is asked again, but an earlier error is not
  // overwritten.
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // The fonts' caches go too, so that nothing is held past the picture.
  cairo_debug_reset_static_data();
  // Must come after cairo's reset, whose font caches hold fontconfig objects, and that reset in
  // turn needs every cairo object destroyed first.
  FcFini();
  if (picture == Picture::kSvg && status == CAIRO_STATUS_SUCCESS) {
    // The last closing tag is the document's own, so the texts become its last children and lie
    // over the drawing.
    const std::size_t end = svg.rfind("</svg>");
    if (end != std::string::npos) svg.insert(end, SvgTextElements(texts));
    // The returned status can be dropped: a failure is also in `destination.error`, which is
    // looked at next, ahead of cairo's vaguer words.
    WriteBytes(&destination, reinterpret_cast<const unsigned char*>(svg.data()), static_cast<unsigned int>(svg.size()));
  }
  if (destination.error != 0) return std::strerror(destination.error);
  if (status != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(status);
  return {};
}

}  // namespace

int RunPlotCommand(std::span<char* const> arguments, std::ostream& messages) {
  const PlotOptions options = ReadOptions(arguments);
  PianoRoll roll;
  roll.song = options.song;
  roll.end = ListSongTones(options.song, options.tones, [&](const RequestedTone& tone) { roll.tones.push_back(tone); });
  if (roll.end.error != 0) {
    // Where the sound ends, as a render of these tones ends it.
    SongRenderRequest request;
    request.song = options.song;
    request.tones = options.tones;
    // The listing's end is replaced by nothing here; a second pass with the same song and tone
    // limit supplies only the time, and only for a song that failed.
    roll.error_seconds = TimeSongRender(request).error_seconds;
  }
  ReplacingFile file(options.output);
  // A PNG's bytes on a terminal are only noise.
  if (file.Opened() && options.picture == Picture::kPng && isatty(file.Descriptor()) == 1) {
    messages << "melodrift: " << (options.output == "-" ? std::string("standard output") : options.output)
             << " is a terminal; send the picture to a file or a viewer\n";
    return 1;
  }
  std::string failure = file.Opened() ? WritePicture(roll, options.picture, file.Descriptor()) : file.Error();
  // Commit is skipped after a failed drawing or write, and its own failure is reported like
  // theirs.
  if (failure.empty() && !file.Commit()) failure = file.Error();
  if (!failure.empty()) {
    const bool folder = file.FolderIsCause();
    messages << "melodrift: "
             << (!folder                                     ? "cannot write "
                 : access(options.output.c_str(), F_OK) == 0 ? "cannot replace "
                                                             : "cannot create ")
             << options.output << ": " << failure << '\n';
    return 1;
  }
  return 0;
}

}  // namespace tarvol::tools
