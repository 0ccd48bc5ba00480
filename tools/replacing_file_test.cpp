#include "tools/replacing_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tarvol::tools {
namespace {

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/replacing-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name));
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_), {}));
  }
  static bool Replace(const std::string& target, const std::string& text) {
    ReplacingFile file(target);
    if (!file.Opened()) return false;
    if (write(file.Descriptor(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    return file.Commit();
  }

  std::string folder_;
};

TEST_F(ReplacingFileTest, DecidesOnceWhetherANameIsAStream) {
  Write("file.wav", "old");
  ASSERT_EQ(symlink("file.wav", Path("link.wav").c_str()), 0);
  ASSERT_EQ(symlink("none.wav", Path("dangling.wav").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("pipe.mp3").c_str(), 0600), 0);
  ASSERT_EQ(symlink("pipe.mp3", Path("link-to-pipe.mp3").c_str()), 0);
  const struct {
    std::string name;
    bool stream;
  } cases[] = {
      {"-", true},
      {"/dev/stdout", true},
      {"/dev/fd/1", true},
      {"/dev/null", true},
      {Path("pipe.mp3"), true},
      {Path("link-to-pipe.mp3"), true},
      {Path("file.wav"), false},
      {Path("link.wav"), false},
      {Path("dangling.wav"), false},
      {Path("new.wav"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplacingFile::NamesStream(c.name), c.stream) << c.name;
}

TEST_F(ReplacingFileTest, KeepsTheModeAndWritesThroughLinks) {
  for (const mode_t mode : {0600, 0640, 0755, 04755, 02755}) {
    Write("file.wav", "old");
    ASSERT_EQ(chmod(Path("file.wav").c_str(), mode), 0);
    // What the file has: the kernel gives set-group-ID only to a member of
    // the file's group.
    struct stat old_status {};
    ASSERT_EQ(stat(Path("file.wav").c_str(), &old_status), 0);
    if ((mode & S_ISUID) != 0) {
      ASSERT_NE(old_status.st_mode & S_ISUID, 0u) << "the owner may set set-user-ID";
    }
    ASSERT_TRUE(Replace(Path("file.wav"), "new"));
    struct stat status {};
    ASSERT_EQ(stat(Path("file.wav").c_str(), &status), 0);
    // The user's own file: its owner is kept, and with it the set-ID bits,
    // which the kernel clears when anyone but root writes the file.
    EXPECT_EQ(status.st_mode & 07777, old_status.st_mode & 07777) << std::oct << mode;
    EXPECT_EQ(Read("file.wav"), "new");
  }
  ASSERT_EQ(symlink("file.wav", Path("link.wav").c_str()), 0);
  ASSERT_TRUE(Replace(Path("link.wav"), "through the link"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.wav")));
  EXPECT_EQ(Read("file.wav"), "through the link");
  ASSERT_EQ(symlink("created.wav", Path("dangling.wav").c_str()), 0);
  ASSERT_TRUE(Replace(Path("dangling.wav"), "created"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("dangling.wav")));
  EXPECT_EQ(Read("created.wav"), "created");
  EXPECT_EQ(Entries(), 4u);  // no temporary file left
}

// The kept mode is the old file's, whatever the umask would take off a new
// one; a new file gets 0666 less the umask, as the shell's redirection gives.
TEST_F(ReplacingFileTest, TheKeptModeIsNotTheUmasks) {
  const mode_t previous = umask(022);
  for (const mode_t mode : {0664, 0666, 0620, 0775}) {
    Write("file.wav", "old");
    ASSERT_EQ(chmod(Path("file.wav").c_str(), mode), 0);
    ASSERT_TRUE(Replace(Path("file.wav"), "new"));
    struct stat status {};
    ASSERT_EQ(stat(Path("file.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
  }
  for (const mode_t mask : {022, 002, 077}) {
    umask(mask);
    std::filesystem::remove(Path("new.wav"));
    ASSERT_TRUE(Replace(Path("new.wav"), "new"));
    struct stat status {};
    ASSERT_EQ(stat(Path("new.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
  umask(previous);
}

// The replaced file's extended attributes go to the new one; on a file
// system without them there is nothing to keep and the mode alone is kept.
TEST_F(ReplacingFileTest, ExtendedAttributesAreKept) {
  Write("file.wav", "old");
  if (setxattr(Path("file.wav").c_str(), "user.comment", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
  }
  ASSERT_TRUE(Replace(Path("file.wav"), "new"));
  char value[16] = {};
  EXPECT_EQ(getxattr(Path("file.wav").c_str(), "user.comment", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
}

// What a run killed beyond any handler left behind goes with the next
// replacement of the same file; a living writer's, another name's, or a
// name that only looks alike stays.
TEST_F(ReplacingFileTest, AKilledRunsTemporaryFileGoesWithTheNextReplacement) {
  const auto old_file = [&](const std::string& name) {
    Write(name, "left behind");
    const timespec long_ago[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), long_ago, 0), 0);
  };
  old_file(".song.wav.Ab3xYz");
  old_file(".song.wav.Ab3xY");   // one letter short
  old_file(".song.wav.Ab3x-z");  // not a letter of the pattern
  old_file(".other.wav.Ab3xYz");
  const int held = open(Path(".song.wav.Held00").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // as a writer still at work holds its own
  const timespec long_ago[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(futimens(held, long_ago), 0);
  ASSERT_TRUE(Replace(Path("song.wav"), "new"));
  close(held);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"song.wav", ".song.wav.Ab3xY", ".song.wav.Ab3x-z", ".other.wav.Ab3xYz",
                                          ".song.wav.Held00"}));
}

TEST_F(ReplacingFileTest, TheLongestNameTakesATemporaryFileBesideIt) {
  for (const std::size_t length : {247, 248, 255}) {
    const std::string name(length, 'n');
    ReplacingFile file(Path(name));
    ASSERT_TRUE(file.Opened()) << length << ": " << file.Error();
    EXPECT_LE(std::filesystem::path(file.TemporaryPath()).filename().string().size(), 255u);
    EXPECT_EQ(std::filesystem::path(file.TemporaryPath()).parent_path(), folder_);
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_TRUE(std::filesystem::exists(Path(name)));
    std::filesystem::remove(Path(name));
  }
}

TEST_F(ReplacingFileTest, AFileNotCommittedLeavesTheTargetAsItWas) {
  Write("file.wav", "old");
  {
    ReplacingFile file(Path("file.wav"));
    ASSERT_TRUE(file.Opened());
    ASSERT_EQ(write(file.Descriptor(), "half", 4), 4);
    EXPECT_TRUE(std::filesystem::exists(file.TemporaryPath()));
  }
  EXPECT_EQ(Read("file.wav"), "old");
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
}  // namespace tarvol::tools
