// TEMPORARY, test build only: the characters the keyboard's tests type, until
// the code page 437 table (platform/cp437) is linked in its place.

#include <cstdint>
#include <optional>

namespace tarvol::platform {

std::optional<std::uint8_t> Cp437FromUnicode(char32_t code_point) {
  switch (code_point) {
    case U'\u00E9': return 0x82;  // é
    case U'\u00E1': return 0xA0;  // á
    case U'\u00B2': return 0xFD;  // ²
    case U'\u263A': return 0x01;  // ☺
    default: return std::nullopt;
  }
}

}  // namespace tarvol::platform
