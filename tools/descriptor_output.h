#pragma once
// DescriptorBuffer: a std::ostream's buffer over a file descriptor that keeps
// the reason of its first failed write, so that a command can say why its
// output could not be written (a full disk, a closed standard output).

#include <array>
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

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  bool Drain();

  int descriptor_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_;
};

// Flushes `out`; empty when everything written so far reached its place,
// else the reason, one line ("No space left on device").
std::string OutputFailure(std::ostream& out);

}  // namespace tarvol::tools
