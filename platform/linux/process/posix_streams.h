#pragma once
// StandardStreams on the process's file descriptors 0 and 1.

#include <functional>
#include <memory>

#include "platform/standard_streams.h"

namespace tarvol::platform {

// Standard input and output as they are: "the console" means a terminal.
// A write that the system refuses for want of space (ENOSPC, EDQUOT) or
// past the file-size limit (EFBIG) comes back as kLost; any other failure as
// kFailed with its errno. Interrupted calls are retried, and neither a closed
// pipe (EPIPE) nor the file-size limit kills the process.
//
// A write to a pipe or a device waits in poll, never inside write (the
// pipe or device is opened afresh without blocking, for this process
// alone). `output_waits` (if given) hears when such a wait begins (true) and
// ends (false), so that the terminal can let its interrupt key end the
// program meanwhile.
std::unique_ptr<StandardStreams> MakePosixStreams(std::function<void(bool)> output_waits = {});

}  // namespace tarvol::platform
