#pragma once
// ReplacingFile: a file written under a temporary name beside its target and
// renamed over the target only once it is complete. Until then the target
// stays as it was; a failure, the owner's end, or an ending signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) removes the temporary file, so that no
// half-written file is ever left, under either name.
//
// One may be open at a time per process: the signal handlers know its name.

#include <string>

namespace tarvol::tools {

class ReplacingFile {
 public:
  // Creates the temporary file (mode 0666 less the umask, as a new file
  // would get). Opened() tells whether that worked; Error() says why not.
  explicit ReplacingFile(std::string target);
  // Removes the temporary file unless Commit succeeded.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool Opened() const { return descriptor_ >= 0; }
  int Descriptor() const { return descriptor_; }
  const std::string& Error() const { return error_; }
  const std::string& TemporaryPath() const { return temporary_; }

  // Closes the file and renames it over the target. False, with Error(),
  // when either fails; the temporary file is then gone.
  bool Commit();

 private:
  void Discard();

  std::string target_;
  std::string temporary_;
  std::string error_;
  int descriptor_ = -1;
};

}  // namespace tarvol::tools
