#pragma once
// ShownText: a text from outside the program (a user's setting, an audio
// library's error message) as a notice on the terminal shows it. Printable
// ASCII stays as it is; every other byte (a control byte such as Esc, a C1
// control such as 0x9b that a terminal reads as the start of a sequence, a
// byte of another character set) becomes \xHH, and the backslash \\, so
// that no such text can act on the terminal it is shown on and every byte
// of it can still be read.

#include <string>
#include <string_view>

namespace tarvol::platform {

std::string ShownText(std::string_view text);

}  // namespace tarvol::platform
