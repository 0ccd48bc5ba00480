/*
 * Builds the version text and writes information to standard output, reporting a failed write on
 * standard error.
 */
#include "platform/linux/process/version_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvol::platform {

std::string_view SuiteVersion() { return TARVOL_VERSION; }

std::string VersionText(std::string_view program_name) {
  std::string text(program_name);
  text += ' ';
  text += SuiteVersion();
  text +=
      "\n"
      "Copyright (C) 2026 the tarvol authors.\n"
      "License MIT: <https://opensource.org/license/mit>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

bool WriteInformation(std::string_view program_name, std::string_view text) {
  // The C stream, not iostreams: its errors carry errno to the message.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush runs even after a short write; buffered text may fail only here, as on a full
  // device.
  if (std::fflush(stdout) == 0 && written) return true;
  // Saved before fprintf, which may change errno itself.
  const int error = errno;
  // The precision bounds the name, since a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s: write error: %s\n", static_cast<int>(program_name.size()), program_name.data(),
               error != 0 ? std::strerror(error) : "output failed");
  return false;
}

}  // namespace tarvol::platform
