#pragma once
// The glyphs of code page 437 in the locale's character set: UTF-8 as the
// terminal core has them, or, in an 8-bit locale, each code's glyph in that
// set where it has one (converted by the C library's iconv).

#include <string_view>

#include "platform/terminal/terminal_output.h"

namespace tarvol::platform {

// The glyph table for a terminal whose locale names `codeset` (as
// nl_langinfo(CODESET) gives it: "UTF-8", "ISO-8859-1", "ANSI_X3.4-1968").
// In an 8-bit set, a code that set has no glyph for, or only a control byte,
// shows as "?"; code 0 is a space and the printable ASCII codes are themselves.
GlyphTable LocaleGlyphs(std::string_view codeset);

}  // namespace tarvol::platform
