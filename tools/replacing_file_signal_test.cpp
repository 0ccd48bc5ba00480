// An ending signal on either side of the rename that commits a replacing
// file. The writer runs in a child that the test traces, so that the signal
// arrives exactly where the test means it to: as the rename is called (the
// call is cancelled and the signal taken in its place), or just as the
// rename returns.

#include "tools/replacing_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvol::tools {
namespace {

std::set<std::string> Names(const std::string& directory) {
  std::set<std::string> names;
  if (DIR* listing = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(listing);
  }
  return names;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#if defined(__x86_64__)
bool IsRename(long number) { return number == SYS_rename || number == SYS_renameat || number == SYS_renameat2; }

// Runs the writer under trace and sends it SIGTERM at the first rename after
// the writer's marker (getppid, just before Commit): as it is called, or as
// it returns. Returns the writer's wait status.
int WriteAndSignal(const std::string& target, bool after_rename) {
  const pid_t writer = fork();
  if (writer == 0) {
    // A writer as a new process starts: no signal blocked (an earlier
    // Commit in this test process leaves the ending signals blocked).
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    ReplacingFile file(target);
    if (!file.Opened() || write(file.Descriptor(), "new", 3) != 3) _exit(2);
    syscall(SYS_getppid);  // the marker: Commit comes next
    file.Commit();
    _exit(0);
  }
  int status = 0;
  waitpid(writer, &status, 0);
  ptrace(PTRACE_SETOPTIONS, writer, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool entering = true, marked = false;
  int pass_on = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, writer, nullptr, pass_on);
    pass_on = 0;
    if (waitpid(writer, &status, 0) != writer || WIFEXITED(status) || WIFSIGNALED(status)) return status;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_on = WSTOPSIG(status);
      continue;
    }
    const bool returned = !entering;
    entering = !entering;
    user_regs_struct registers{};
    ptrace(PTRACE_GETREGS, writer, nullptr, &registers);
    const long number = static_cast<long>(registers.orig_rax);
    if (returned && number == SYS_getppid) marked = true;
    if (marked && IsRename(number) && returned == after_rename) {
      if (!returned) {
        registers.orig_rax = static_cast<unsigned long long>(-1);  // no such call: the rename never happens
        ptrace(PTRACE_SETREGS, writer, nullptr, &registers);
      }
      ptrace(PTRACE_DETACH, writer, nullptr, SIGTERM);
      waitpid(writer, &status, 0);
      return status;
    }
  }
}

// The system calls the writer makes in Commit (after its marker), each as it
// is entered: the number and the first argument.
struct TracedCall {
  long number;
  unsigned long long first;
};

std::vector<TracedCall> CommitCalls(const std::string& target) {
  std::vector<TracedCall> calls;
  const pid_t writer = fork();
  if (writer == 0) {
    // A writer as a new process starts: no signal blocked (an earlier
    // Commit in this test process leaves the ending signals blocked).
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    ReplacingFile file(target);
    if (!file.Opened() || write(file.Descriptor(), "new", 3) != 3) _exit(2);
    syscall(SYS_getppid);  // the marker: Commit comes next
    _exit(file.Commit() ? 0 : 1);
  }
  int status = 0;
  waitpid(writer, &status, 0);
  ptrace(PTRACE_SETOPTIONS, writer, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool entering = true, marked = false;
  for (;;) {
    ptrace(PTRACE_SYSCALL, writer, nullptr, 0);
    if (waitpid(writer, &status, 0) != writer || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    user_regs_struct registers{};
    ptrace(PTRACE_GETREGS, writer, nullptr, &registers);
    const long number = static_cast<long>(registers.orig_rax);
    if (entering && marked) calls.push_back({number, registers.rdi});
    if (!entering && number == SYS_getppid) marked = true;
    entering = !entering;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the commit failed: " << status;
  return calls;
}
#endif

// A crash at any moment leaves the old file or the whole new one, and the
// new one's name lasts: the file's data is synced before the rename, the
// folder after it, and the file stays open (its lock held) until it has its
// name.
TEST(ReplacingFile, CommitSyncsTheFileThenRenamesThenSyncsTheFolder) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the traced system calls are read from x86-64 registers";
#else
  char pattern[] = "/tmp/tarvol-replacing-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  const std::string target = directory + "/song.wav";
  std::ofstream(target) << "old";
  const std::vector<TracedCall> calls = CommitCalls(target);
  const auto first = [&](auto is) { return std::find_if(calls.begin(), calls.end(), is) - calls.begin(); };
  const auto sync_of = [](const TracedCall& call) { return call.number == SYS_fsync || call.number == SYS_fdatasync; };
  const std::ptrdiff_t file_sync = first(sync_of);
  const std::ptrdiff_t rename = first([](const TracedCall& call) { return IsRename(call.number); });
  ASSERT_LT(file_sync, static_cast<std::ptrdiff_t>(calls.size())) << "the file was never synced";
  ASSERT_LT(rename, static_cast<std::ptrdiff_t>(calls.size())) << "the file was never renamed";
  EXPECT_LT(file_sync, rename) << "renamed before its data was synced";
  const auto after_rename = std::find_if(calls.begin() + rename, calls.end(), sync_of);
  ASSERT_NE(after_rename, calls.end()) << "the folder was never synced after the rename";
  EXPECT_NE(after_rename->first, calls[static_cast<std::size_t>(file_sync)].first)
      << "the file synced again, not the folder";
  const unsigned long long file_descriptor = calls[static_cast<std::size_t>(file_sync)].first;
  const auto closed = std::find_if(calls.begin(), calls.end(), [&](const TracedCall& call) {
    return call.number == SYS_close && call.first == file_descriptor;
  });
  EXPECT_GT(closed - calls.begin(), rename) << "the file was closed, and its lock let go, before it had its name";
  EXPECT_EQ(Names(directory), std::set<std::string>{"song.wav"});
  EXPECT_EQ(Contents(target), "new");
  unlink(target.c_str());
  rmdir(directory.c_str());
#endif
}

// As the rename is called the old file stays, the temporary one is removed
// and the writer ends as killed by the signal; as it returns the new file
// stands whole and the writer ends as it would have, with success: the
// outcome and the status agree. Either way no other file is left beside the
// target.
TEST(ReplacingFile, AnEndingSignalAroundTheRenameLeavesOneWholeFileAndAStatusThatSaysWhich) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the traced system calls are read from x86-64 registers";
#else
  for (const bool after_rename : {false, true}) {
    SCOPED_TRACE(after_rename ? "as the rename returns" : "as the rename is called");
    char pattern[] = "/tmp/tarvol-replacing-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string target = directory + "/song.wav";
    std::ofstream(target) << "old";
    const int status = WriteAndSignal(target, after_rename);
    if (after_rename) {
      ASSERT_TRUE(WIFEXITED(status)) << "the file in place, the writer did not end as it would have: " << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not ended by the signal: " << status;
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
    EXPECT_EQ(Names(directory), std::set<std::string>{"song.wav"});
    EXPECT_EQ(Contents(target), after_rename ? "new" : "old");
    for (const std::string& name : Names(directory)) unlink((directory + "/" + name).c_str());
    rmdir(directory.c_str());
  }
#endif
}

}  // namespace
}  // namespace tarvol::tools
