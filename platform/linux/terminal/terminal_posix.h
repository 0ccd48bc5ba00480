#pragma once
// The terminal's few system calls, each retried after a signal and turned
// into a plain outcome, so that the units above them hold no errno logic.

#include <cstddef>
#include <cstdint>

namespace tarvol::platform {

enum class TerminalIo {
  kDone,     // read: bytes came; write: every byte went
  kNothing,  // read: nothing there (a non-blocking descriptor)
  kHungUp,   // the terminal is gone: end of file, EIO, a hang-up
  kFailed,   // any other failure; nothing more can be done with it
};

// Writes every byte, waiting on a non-blocking descriptor; stops at the first
// failure. Async-signal-safe.
TerminalIo WriteAll(int fd, const char* bytes, std::size_t size);

// As WriteAll, but gives up once the terminal has taken nothing for
// `wait_ms` (negative: never): a terminal that holds its output (XOFF, a
// stopped flow) must not keep a signal that ends the program from ending it.
// Returns kFailed when it gave up. Async-signal-safe.
TerminalIo WriteWithin(int fd, const char* bytes, std::size_t size, int wait_ms);

// Whether a write to `fd` would wait now: the terminal holds its output, or
// has no room for more.
bool OutputHeld(int fd);

// Reads at most `size` bytes that are there already or, if none are, waits
// for them as the descriptor does. `got` receives the count.
TerminalIo ReadSome(int fd, std::uint8_t* bytes, std::size_t size, std::size_t& got);

// How many bytes wait in the terminal's input queue; 0 when it cannot say.
std::size_t PendingBytes(int fd);

// Waits until `fd` has input, or has hung up, or `wake_fd` (if not -1) is
// readable, for at most `timeout_ms` (negative: no limit). Returns 1 for
// `fd`, 2 for `wake_fd`, 0 when the time ran out.
int WaitForInput(int fd, int wake_fd, int timeout_ms);

// The terminal's size, columns and rows; false when it reports none.
bool TerminalSize(int fd, int& columns, int& rows);

}  // namespace tarvol::platform
