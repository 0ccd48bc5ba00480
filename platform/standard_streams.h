#pragma once
// StandardStreams: standard input and output as byte streams, and whether
// each is the console. Abstract so that tests can redirect either and break
// one on purpose. Failures come back as values carrying the operating
// system's error number; the services turn them into run-time errors.

#include <cstdint>
#include <string_view>

namespace tarvol::platform {

struct StreamOutcome {
  enum class Kind {
    kDone,    // the byte was read, or every byte written
    kEnd,     // reading: end of input
    kLost,    // writing: the system took only part (a full disk); the rest is lost
    kFailed,  // the device failed; os_error says how
  };
  Kind kind = Kind::kDone;
  std::uint8_t byte = 0;  // reading: the byte read
  int os_error = 0;       // with kFailed: the errno value
};

class StandardStreams {
 public:
  virtual ~StandardStreams() = default;

  // Whether handle 0 / handle 1 is the console (a terminal).
  virtual bool InputIsConsole() = 0;
  virtual bool OutputIsConsole() = 0;

  // One byte from standard input; waits only if the input makes it wait.
  virtual StreamOutcome ReadByte() = 0;

  // Whether ReadByte would answer at once: a byte is there, or the end, or a
  // failure. Never waits.
  virtual bool InputReady() { return true; }

  // Writes the bytes to standard output, in order, before returning.
  virtual StreamOutcome Write(std::string_view bytes) = 0;
};

}  // namespace tarvol::platform
