/*
 * Builds the 256-entry glyph table once per codeset: UTF-8 names take the ready-made table, while
 * other names convert each code through one shared iconv descriptor.
 */
#include "platform/linux/terminal/locale_glyphs.h"

#include <iconv.h>

#include <string>

#include "platform/terminal/cp437.h"

namespace tarvol::platform {

namespace {

// Ignores case, hyphens and underscores, so "UTF-8" and "utf8" both match.
bool IsUtf8(std::string_view codeset) {
  std::string lower;
  for (char c : codeset) {
    if (c != '-' && c != '_') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower == "utf8";
}

// The glyph of `code` through `converter` (UTF-8 to the 8-bit set), or "?".
std::string EightBitGlyph(iconv_t converter, int code) {
  if (code == 0) return " ";
  if (code >= 0x20 && code < 0x7F) return std::string(1, static_cast<char>(code));
  // Checked after ASCII, so an unknown codeset still shows plain text.
  if (converter == reinterpret_cast<iconv_t>(-1)) return "?";
  std::string in(Cp437ToUtf8(static_cast<std::uint8_t>(code)));
  char out[8];
  char* in_pointer = in.data();
  char* out_pointer = out;
  std::size_t in_left = in.size(), out_left = sizeof out;
  // Resets the shared descriptor's shift state, so an earlier code's conversion cannot affect this
  // one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<std::size_t>(-1)) return "?";
  // One code must fill one cell with one byte; multibyte results are refused.
  if (out_pointer - out != 1) return "?";
  const auto byte = static_cast<unsigned char>(out[0]);
  // Rejects 0x80 to 0x9F too, which terminals may take as C1 controls; 0xE9 passes.
  if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) return "?";
  return std::string(1, out[0]);
}

}  // namespace

GlyphTable LocaleGlyphs(std::string_view codeset) {
  if (IsUtf8(codeset)) return Utf8Glyphs();
  const std::string name(codeset);
  iconv_t converter = iconv_open(name.c_str(), "UTF-8");
  GlyphTable glyphs;
  for (int code = 0; code < 256; ++code) glyphs[code] = EightBitGlyph(converter, code);
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  return glyphs;
}

}  // namespace tarvol::platform
