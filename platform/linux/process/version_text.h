#pragma once
// What every program of this suite prints for --version, in the form Linux
// programs use: the program's name and the suite's one version number, then
// the copyright and the licence.

#include <string>
#include <string_view>

namespace tarvol::platform {

// The suite's version, "MAJOR.MINOR.PATCH", the build's project version.
std::string_view SuiteVersion();

// "NAME VERSION", a line end, then the copyright and licence lines, each
// ended by a line end.
std::string VersionText(std::string_view program_name);

// Writes `text` whole to the standard output and flushes it. On failure
// (a closed or full output) says so in one line on standard error, naming
// `program_name`, and returns false.
bool WriteInformation(std::string_view program_name, std::string_view text);

}  // namespace tarvol::platform
