#pragma once
// StandardStreams on the process's file descriptors 0 and 1.

#include <memory>

#include "platform/standard_streams.h"

namespace tarvol::platform {

// Standard input and output as they are: "the console" means a terminal.
// A write that the system refuses for want of space (ENOSPC, EDQUOT) comes
// back as kLost; any other failure as kFailed with its errno. Interrupted
// calls are retried, and a closed pipe gives EPIPE without killing the
// process.
std::unique_ptr<StandardStreams> MakePosixStreams();

}  // namespace tarvol::platform
