/*
 * Escapes a text in one pass, each byte judged alone, so multi-byte characters come out as several
 * escapes.
 */
#include "platform/sound/shown_text.h"

#include <cstdio>

namespace tarvol::platform {

std::string ShownText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Unsigned, so that %02x gets 0x9b as 155, not a sign-extended negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      // Four characters, as in \x9b, and the terminating null.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return shown;
}

}  // namespace tarvol::platform
