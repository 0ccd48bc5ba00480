#include "platform/terminal/cp437.h"

#include <array>
#include <utility>

namespace tarvol::platform {

namespace {

// The character each code shows. 32 to 126 are ASCII; 0 is blank.
// clang-format off
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00 - 0x1F: the symbols the display shows for the control codes
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 0x20 - 0x7F: ASCII, and the house for 127
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 0x80 - 0xAF: accented letters, currency, punctuation
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // 0xB0 - 0xDF: shades, box drawing, blocks
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 0xE0 - 0xFF: Greek letters and mathematical signs
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};
// clang-format on

// Characters typed from keyboards that have a look-alike of a glyph rather
// than the glyph itself.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 5> kLookAlikes = {{
    {U'\u03B2', 0xE1},  // Greek small beta for the sharp s
    {U'\u2211', 0xE4},  // n-ary summation for capital sigma
    {U'\u03BC', 0xE6},  // Greek small mu for the micro sign
    {U'\u2126', 0xEA},  // ohm sign for capital omega
    {U'\u2208', 0xEE},  // element-of for small epsilon
}};

struct Utf8Glyph {
  char bytes[4] = {};
  std::uint8_t size = 0;
};

constexpr Utf8Glyph EncodeUtf8(char32_t c) {
  Utf8Glyph glyph;
  if (c < 0x80) {
    glyph.bytes[0] = static_cast<char>(c);
    glyph.size = 1;
  } else if (c < 0x800) {
    glyph.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    glyph.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    glyph.size = 2;
  } else {  // every glyph lies in the basic multilingual plane
    glyph.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    glyph.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    glyph.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    glyph.size = 3;
  }
  return glyph;
}

constexpr std::array<Utf8Glyph, 256> kUtf8 = [] {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t code = 0; code < 256; ++code) table[code] = EncodeUtf8(kGlyphs[code]);
  return table;
}();

}  // namespace

std::string_view Cp437ToUtf8(std::uint8_t code) {
  const Utf8Glyph& glyph = kUtf8[code];
  return {glyph.bytes, glyph.size};
}

char32_t Cp437ToUnicode(std::uint8_t code) { return kGlyphs[code]; }

std::optional<std::uint8_t> Cp437FromUnicode(char32_t character) {
  if (character < 0x80) return static_cast<std::uint8_t>(character);
  // The symbols of the control codes and 127, then the upper half.
  for (unsigned code = 1; code < 256; ++code) {
    if (code == 0x20) code = 0x7F;
    if (kGlyphs[code] == character) return static_cast<std::uint8_t>(code);
  }
  for (const auto& [look_alike, code] : kLookAlikes) {
    if (look_alike == character) return code;
  }
  return std::nullopt;
}

}  // namespace tarvol::platform
