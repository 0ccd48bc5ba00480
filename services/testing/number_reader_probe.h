#pragma once
// TEMPORARY: tells whether the engine's number reader is still the stand-in
// built on the C library (which reads C's "0x" hexadecimal; the real reader
// stops at the "x"). The song-number cases that depend on the reader's own
// rules skip while it is; remove this probe when the reader lands.

#include "engine/number_reader.h"

namespace tarvol::testing {

inline bool NumberReaderIsStandIn() { return ReadNumber("0x1A", 0).next == 4; }

}  // namespace tarvol::testing
