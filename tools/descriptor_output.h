#pragma once
// DescriptorBuffer: a std::ostream's buffer over a file descriptor that keeps
// the reason of its first failed write, so that a command can say why its
// output could not be written (a full disk, a closed standard output).
//
// Rows (text that ends in a newline) leave the buffer whole: when it is
// full, what it writes ends on a row's end and the part row waits. With
// EndOnWholeRows, an ending signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) also
// writes every row finished so far before the process ends by it, so that
// an interrupted listing ends on a whole row and loses none. A second one
// ends the process at once (when the first waits on a reader that takes
// nothing).

#include <array>
#include <atomic>
#include <ostream>
#include <streambuf>
#include <string>

namespace tarvol::tools {

class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor);
  ~DescriptorBuffer() override;
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  // errno of the first write that failed, or 0.
  int Error() const { return error_; }

  // Installs the ending signals' handlers for this buffer (one at a time
  // per process; a signal ignored at the start stays ignored) until it goes.
  void EndOnWholeRows();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  // Writes out the rows finished, or with `everything` all of it.
  bool Drain(bool everything);
  void Enter();
  void Leave();
  void NoteRows(const char* from, std::size_t size);
  static void OnEndingSignal(int signal_number);
  void WriteFinishedRows();

  int descriptor_;
  int error_ = 0;
  bool ends_on_rows_ = false;
  // Bytes at the buffer's start up to the last row's end; and whether the
  // buffer is being changed or written, so that a handler keeps off it.
  std::atomic<std::size_t> finished_ = 0;
  std::atomic<bool> busy_ = false;
  std::size_t held_ = 0;  // bytes in the buffer
  std::array<char, 1 << 16> buffer_;
};

// Flushes `out`; empty when everything written so far reached its place,
// else the reason, one line ("No space left on device").
std::string OutputFailure(std::ostream& out);

}  // namespace tarvol::tools
