#pragma once
// The run-time error that a failing redirected stream raises, from the
// operating system's error number.

namespace tarvol {

// 24 "Device timeout", 57 "Device I/O error", 68 "Device unavailable",
// 70 "Permission denied"; 57 for anything not named otherwise.
int RunTimeErrorForStreamFailure(int os_error);

}  // namespace tarvol
