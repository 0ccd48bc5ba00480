/*
 * Builds the report of an abnormal end as one string and leaves the writing to the caller.
 */
#include "runtime/error_report.h"

#include "services/error_messages.h"

namespace tarvol {

namespace {

constexpr std::size_t kModuleNameLength = 8;

void AppendHex16(std::string& text, std::uint32_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  // Shifts 12, 8, 4 and 0 take the high digit first and keep leading zeros: 0xBC gives 00BC.
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string ModuleName(std::string_view name) {
  std::string padded(name.substr(0, kModuleNameLength));
  padded.resize(kModuleNameLength, ' ');
  return padded;
}

std::string ErrorReport(ErrorCode code, std::uint32_t location, std::string_view module_name) {
  std::string text(kLineEnd);
  text += ErrorMessage(code);
  // Errors below the bound keep their location: 0x9007 has one, 0x9800 does not.
  if (code < kFirstFatalStartUpError) {
    text += " in ";
    text += "module ";
    text += ModuleName(module_name);
    text += " at address ";
    AppendHex16(text, location >> 16);
    text += ':';
    AppendHex16(text, location & 0xFFFF);
  }
  text += kLineEnd;
  return text;
}

}  // namespace tarvol
