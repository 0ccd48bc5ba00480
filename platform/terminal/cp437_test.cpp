/*
 * Checks the code page 437 conversions in both directions. The glyphs of 128 to 255 are compared
 * with iconv's own table, those below with a written-out list and plain ASCII. DecodeOne turns the
 * UTF-8 back into a code point, so that the two code-to-glyph functions can be held against each
 * other. The reverse lookup is then run over the same codes and over characters that have none.
 */
#include "platform/terminal/cp437.h"

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

namespace tarvol::platform {
namespace {

// Decodes one UTF-8 character; the whole text must be that one character.
char32_t DecodeOne(std::string_view utf8) {
  // at() throws on a sequence cut short, so the test fails instead of reading past the view.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8.at(i)); };
  char32_t c;
  std::size_t size;
  if (byte(0) < 0x80) {
    c = byte(0), size = 1;
  } else if ((byte(0) & 0xE0) == 0xC0) {
    // The lead byte gives the upper five bits, the next the lower six: C3 87 gives 3 << 6 | 7 =
    // 0xC7, Ç.
    c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F), size = 2;
  } else {
    EXPECT_EQ(byte(0) & 0xF0, 0xE0);
    c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), size = 3;
  }
  EXPECT_EQ(utf8.size(), size) << "one character, no more";
  return c;
}

TEST(Cp437, UpperHalfAgreesWithTheSystemsConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << "glibc's CP437 converter is missing";
  for (int code = 0x80; code <= 0xFF; ++code) {
    char in = static_cast<char>(code);
    char out[8];
    char* in_pointer = &in;
    char* out_pointer = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left), static_cast<std::size_t>(-1));
    // iconv moves out_pointer past what it wrote, so the range holds exactly this glyph's bytes.
    EXPECT_EQ(Cp437ToUtf8(static_cast<std::uint8_t>(code)), std::string(out, out_pointer))
        << "code " << std::hex << code;
  }
  iconv_close(converter);
}

TEST(Cp437, ControlCodesAndDeleteShowAsSymbols) {
  // The display's symbols for codes 1 to 31, in order.
  const std::string symbols = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  std::string shown;
  for (int code = 1; code < 32; ++code) shown += Cp437ToUtf8(static_cast<std::uint8_t>(code));
  EXPECT_EQ(shown, symbols);
  EXPECT_EQ(Cp437ToUtf8(0x7F), "⌂");
  EXPECT_EQ(Cp437ToUtf8(0x00), " ");
  for (int code = 0x20; code < 0x7F; ++code) {
    EXPECT_EQ(Cp437ToUtf8(static_cast<std::uint8_t>(code)), std::string(1, static_cast<char>(code)));
  }
}

TEST(Cp437, NoGlyphIsAControlCharacter) {
  for (int code = 0; code < 256; ++code) {
    const char32_t c = DecodeOne(Cp437ToUtf8(static_cast<std::uint8_t>(code)));
    EXPECT_EQ(c, Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    // Code 255 passes narrowly: its no-break space is U+00A0, the first character after the C1
    // controls.
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << "code " << code;
  }
}

TEST(Cp437, EveryGlyphMapsBackToItsCode) {
  // Starts at 1 because codes 0 and 0x20 both show a space, which maps back to 0x20.
  for (int code = 1; code < 256; ++code) {
    EXPECT_EQ(Cp437FromUnicode(Cp437ToUnicode(static_cast<std::uint8_t>(code))), code) << "code " << code;
  }
  // ASCII, controls included, maps to itself.
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_EQ(Cp437FromUnicode(c), c);
}

TEST(Cp437, TypedCharactersWithoutAGlyphHaveNoCode) {
  EXPECT_EQ(Cp437FromUnicode(U'é'), 0x82);
  EXPECT_EQ(Cp437FromUnicode(U'\u03B2'), 0xE1);  // beta looks like the sharp s
  EXPECT_EQ(Cp437FromUnicode(U'\u2126'), 0xEA);  // the ohm sign like omega
  EXPECT_EQ(Cp437FromUnicode(U'€'), std::nullopt);
  EXPECT_EQ(Cp437FromUnicode(U'ő'), std::nullopt);
  EXPECT_EQ(Cp437FromUnicode(U'\u0080'), std::nullopt);
  EXPECT_EQ(Cp437FromUnicode(U'😀'), std::nullopt);
}

}  // namespace
}  // namespace tarvol::platform
