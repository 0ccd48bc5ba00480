/*
 * Runs ReplacingFile against real files, links and a FIFO in a folder made afresh for each test
 * and removed after it. Most tests open a target by name, write to the descriptor, then either
 * Commit or let the object go out of scope, and look at what the folder holds. Counting the
 * folder's entries is how a temporary file left behind shows up.
 */
#include "tools/replacing_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvol::tools {
namespace {

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a literal.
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
  // An early return leaves the temporary file to the destructor, which removes it; a short write
  // counts as failure, so a truncated text is never committed.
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
  // none.wav is never made: the lookup ends at a name that does not exist yet, which counts as a
  // file to create.
  ASSERT_EQ(symlink("none.wav", Path("dangling.wav").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("pipe.mp3").c_str(), 0600), 0);
  // The link's text is relative, so it has to be resolved against the link's folder, not the
  // working directory, for the FIFO to be found.
  ASSERT_EQ(symlink("pipe.mp3", Path("link-to-pipe.mp3").c_str()), 0);
  const struct {
    std::string name;
    bool stream;
  } cases[] = {
      {"-", true},           {"/dev/stdout", true},           {"/dev/fd/1", true},
      {"/dev/null", true},   {Path("pipe.mp3"), true},        {Path("link-to-pipe.mp3"), true},
      {Path("file.wav"), false}, {Path("link.wav"), false}, {Path("dangling.wav"), false},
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
  // file.wav, created.wav and the two links.
  EXPECT_EQ(Entries(), 4u);  // no temporary file left
}

TEST_F(ReplacingFileTest, TheLongestNameTakesATemporaryFileBesideIt) {
  // A temporary name is a dot, the base name and a seven-character ending, so a limit of 255
  // leaves 247 for the base: 247 fits whole (1 + 247 + 7 = 255), while 248 and 255 are cut to 247.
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
    // Leaving this block without Commit runs the destructor, which closes and unlinks the
    // temporary file; the target has not been touched.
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
