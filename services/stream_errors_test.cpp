/*
 * Checks the error mapping row by row; EPIPE, EIO, EBADF and ENOTCONN have no case of their own
 * and so test the default, 57.
 */
#include "services/stream_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvol {
namespace {

TEST(RunTimeErrorForStreamFailure, MapsTheSystemsErrorsToTheirRunTimeErrors) {
  struct Case {
    int os_error;
    int error;
  };
  const Case cases[] = {
      {EPIPE, 57},     {EIO, 57},    {EBADF, 57}, {ENOTCONN, 57},  // "Device I/O error"
      {EACCES, 70},    {EPERM, 70},  {EROFS, 70},                  // "Permission denied"
      {ENXIO, 68},     {ENODEV, 68},                               // "Device unavailable"
      {ETIMEDOUT, 24},                                             // "Device timeout"
  };
  // The system's number is added to a failure's output to show which row broke.
  for (const Case& c : cases) EXPECT_EQ(RunTimeErrorForStreamFailure(c.os_error), c.error) << c.os_error;
}

}  // namespace
}  // namespace tarvol
