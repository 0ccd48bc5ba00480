#pragma once
// ReplacingFile: where a command's `-o NAME` output goes, decided once from
// what NAME is:
//
//   "-", /dev/stdout, /dev/fd/N   the descriptor itself, as it is (a file
//                                 opened for appending is appended to)
//   a FIFO, a terminal, a device  a stream: opened and written in order
//   a regular file, or none yet   a file: written under a temporary name
//                                 beside it, synced, and renamed over it
//                                 only once complete
//
// A symbolic link is followed to what it leads to (a dangling link: the file
// it names is created), so that the link stays a link.
//
// A file that is replaced keeps its permissions, and its owner and group
// where the user may set them (else the set-ID bits go, as a copy's would).
// A file the user may not write is refused ("Permission denied"), as the
// shell's redirection refuses it. Until Commit, the target stays as it was; a
// failure, the owner's end, or an ending signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) removes the temporary file, so that no half-written file is ever
// left under either name, across a crash too. A signal that comes once the
// rename is under way finds the outcome decided: the command ends as it
// would have, with the target replaced and status 0; one that came before
// it leaves the target untouched and ends the process by the signal.
//
// While one exists SIGXFSZ is ignored, so that a file-size limit is an
// ordinary write error (EFBIG, "File too large").
//
// One may be open at a time per process: the signal handlers know its name.

#include <sys/types.h>

#include <string>

namespace tarvol::tools {

class ReplacingFile {
 public:
  // Resolves `name` and opens the temporary file (a new file gets mode 0666
  // less the umask) or the stream. Opened() tells whether that worked;
  // Error() says why not, one line.
  explicit ReplacingFile(std::string name);
  // Removes the temporary file unless Commit succeeded.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Whether `name` would be written as a stream (in order, never replaced).
  static bool NamesStream(const std::string& name);

  bool Opened() const { return descriptor_ >= 0; }
  bool IsStream() const { return stream_; }
  int Descriptor() const { return descriptor_; }
  const std::string& Error() const { return error_; }
  const std::string& TemporaryPath() const { return temporary_; }

  // A file: syncs it, renames it over the target and syncs the folder. A
  // stream: closes it if it was opened here. False, with Error(), when any
  // of that fails; a temporary file is then gone. Once a file is renamed,
  // the ending signals stay blocked on the calling thread: the process is
  // to end with the success it reports, not be killed after the fact.
  bool Commit();

 private:
  void Discard();

  std::string target_;  // the file to replace (a link's end), or the stream's name
  std::string temporary_;
  std::string error_;
  int descriptor_ = -1;
  mode_t mode_ = 0;  // the file's mode, given again once it is written
  bool stream_ = false;
  bool own_descriptor_ = false;  // a stream opened here
};

}  // namespace tarvol::tools
