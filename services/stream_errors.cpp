#include "services/stream_errors.h"

#include <cerrno>

namespace tarvol {

int RunTimeErrorForStreamFailure(int os_error) {
  switch (os_error) {
    case ETIMEDOUT: return 24;  // "Device timeout"
    case ENXIO:
    case ENODEV: return 68;  // "Device unavailable"
    case EACCES:
    case EPERM:
    case EROFS: return 70;  // "Permission denied"
    default: return 57;     // "Device I/O error": a closed pipe, EIO and the rest
  }
}

}  // namespace tarvol
