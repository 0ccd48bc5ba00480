#pragma once
// Code page 437: the PC's display character set. Every one of the 256 codes
// has a glyph — the codes below 32 and code 127 show as symbols (☺ ♥ ♪ ⌂ ...),
// 128 to 255 as accented letters, box drawing and mathematical signs — so the
// screen shows any code the console stores, and no code ever acts as a
// control on the terminal.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvol::platform {

// The glyph of `code` as UTF-8 (one to three bytes). Code 0 is a blank cell
// and gives a space; code 255 gives the no-break space.
std::string_view Cp437ToUtf8(std::uint8_t code);

// The Unicode character that code shows.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code whose glyph is `character`, for typed text: ASCII (0 to 127) maps
// to itself, control characters included; the symbols of codes 1 to 31 and
// 127, and the glyphs of 128 to 255, map to their codes (a few look-alike
// letters, such as Greek beta for the sharp s, too). Anything else has no code.
std::optional<std::uint8_t> Cp437FromUnicode(char32_t character);

}  // namespace tarvol::platform
