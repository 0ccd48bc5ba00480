/*
 * Turns an error code into its fixed message by a single switch. The texts are string literals, so
 * the returned view stays valid for the whole run and nobody has to free it.
 */
#include "services/error_messages.h"

namespace tarvol {

std::string_view ErrorMessage(ErrorCode code) {
  switch (code) {
    case 2: return "Syntax error";
    case 5: return "Illegal function call";
    case 6: return "Overflow";
    case 7: return "Out of memory";
    case 11: return "Division by zero";
    case 13: return "Type mismatch";
    case 24: return "Device timeout";
    case 25: return "Device fault";
    case 27: return "Out of paper";
    case 57: return "Device I/O error";
    case 62: return "Input past end of file";
    case 68: return "Device unavailable";
    case 70: return "Permission denied";
    case 71: return "Disk not ready";
    case 72: return "Disk-media error";
    case kBreak: return "*Break*";
    case kOutOfStackSpace: return "Out of stack space";
    case 0x9800: return "Requires DOS 2.10 or later";
    // Shares its text with code 7, so a message cannot be turned back into its code.
    case 0x9802: return "Out of memory";
    case 0x9803: return "DOS memory-arena error";
    case 0x9804: return "Far heap corrupt";
    // Gives an empty view, so callers test for emptiness.
    default: return {};
  }
}

}  // namespace tarvol
