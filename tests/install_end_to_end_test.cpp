// The programs as a user gets them: installed by `cmake --install` into a
// fresh prefix, or unpacked from the Debian package (given by the
// environment variable TARVOL_DEBIAN_PACKAGE, the .deb's path; without it
// that suite is skipped). Each tree must hold the four programs, the manual
// pages (which man finds there), the completion and the documents, and the
// programs must run from it: melodrift lists the tones the build's own
// melodrift lists, and the players play in a pseudo-terminal.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty_terminal.h"
#include "tests/program_runs.h"
#include "tests/test_files.h"

namespace tarvol::testing {
namespace {

namespace fs = std::filesystem;

// Where a tree keeps what, below its prefix.
struct InstalledTree {
  fs::path prefix;
  std::string players;  // the players' folder: "bin", or "games" in the package
  std::string man_page_ending;  // "" as installed, ".gz" as the package compresses them
  bool has_licence_file;  // the package carries the licence in its copyright file instead
};

bool IsExecutable(const fs::path& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IXUSR) != 0;
}

// A command run without a terminal must succeed within the limit.
DetachedRun Succeeding(const std::vector<std::string>& command, const std::vector<std::string>& environment = {}) {
  DetachedRun run = RunWithoutTerminal(command, "", environment, kLongWait);
  EXPECT_EQ(run.exit_status, 0) << command.front() << ": " << run.errors;
  return run;
}

void ExpectCompleteTree(const InstalledTree& tree) {
  const fs::path& prefix = tree.prefix;
  for (const std::string player : {"tarvol", "tarvol2", "tarvol3"}) {
    EXPECT_TRUE(IsExecutable(prefix / tree.players / player)) << player;
  }
  EXPECT_TRUE(IsExecutable(prefix / "bin/melodrift"));

  const fs::path man = prefix / "share/man";
  const fs::path page = man / ("man6/tarvol.6" + tree.man_page_ending);
  EXPECT_TRUE(fs::is_regular_file(page)) << page;
  EXPECT_TRUE(fs::is_regular_file(man / ("man1/melodrift.1" + tree.man_page_ending)));
  for (const std::string edition : {"tarvol2", "tarvol3"}) {
    const fs::path link = man / ("man6/" + edition + ".6" + tree.man_page_ending);
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::canonical(link), fs::canonical(page));
  }
  // man itself finds each page in the tree, the editions' through the links.
  for (const auto& [name, title] : {std::pair{"tarvol", "TARVOL(6)"}, std::pair{"tarvol3", "TARVOL(6)"},
                                    std::pair{"melodrift", "MELODRIFT(1)"}}) {
    const DetachedRun shown = Succeeding({"/usr/bin/man", "-M", man.string(), name}, {"MANPAGER=cat", "MANWIDTH=80"});
    EXPECT_TRUE(shown.output.starts_with(title)) << name << ":\n" << shown.output.substr(0, 200);
  }

  const fs::path completion = prefix / "share/bash-completion/completions/melodrift";
  ASSERT_TRUE(fs::is_regular_file(completion));
  const DetachedRun completes =
      Succeeding({"/bin/bash", "-c",
                  "source /usr/share/bash-completion/bash_completion && source \"$0\" && complete -p melodrift",
                  completion.string()});
  EXPECT_EQ(completes.output, "complete -F _melodrift melodrift\n");

  const fs::path documents = prefix / "share/doc/tarvol";
  EXPECT_TRUE(fs::exists(documents / "README.md") || fs::exists(documents / "README.md.gz"));
  if (tree.has_licence_file) {
    EXPECT_NE(ReadFile(documents / "LICENSE").find("MIT License"), std::string::npos);
  } else {
    EXPECT_NE(ReadFile(documents / "copyright").find("Expat"), std::string::npos);
  }
}

void ExpectProgramsRun(const InstalledTree& tree) {
  const DetachedRun listed = Succeeding({(tree.prefix / "bin/melodrift").string(), "tones", "--song", "42", "--count", "12"});
  const DetachedRun built = Succeeding({kMelodrift, "tones", "--song", "42", "--count", "12"});
  EXPECT_FALSE(listed.output.empty());
  EXPECT_EQ(listed.output, built.output);
  EXPECT_TRUE(Succeeding({(tree.prefix / "bin/melodrift").string(), "--version"}).output.starts_with("melodrift " TARVOL_VERSION "\n"));

  // The first edition: its dots, and a key ends it.
  {
    PtyTerminal terminal({(tree.prefix / tree.players / "tarvol").string()}, {.environment = FastTones()});
    ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 10; }, kLongWait))
        << terminal.Dump();
    terminal.Type("k");
    EXPECT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  }
  // The third edition: banner, song number, dots, farewell.
  {
    PtyTerminal terminal({(tree.prefix / tree.players / "tarvol3").string()}, {.environment = FastTones()});
    ASSERT_TRUE(terminal.WaitForOutput(kQuestion, kLongWait)) << terminal.Dump();
    EXPECT_EQ(terminal.Row(1), kBanner.front());
    terminal.Type("42\r");
    ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 10; }, kLongWait))
        << terminal.Dump();
    terminal.Type("k");
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
    EXPECT_NE(terminal.Output().find(kFarewell.back()), std::string::npos) << terminal.Dump();
  }
}

TEST(InstallIntoAPrefix, PutsEverythingInTheGnuDirectoriesAndTheProgramsRunFromThere) {
  const ScratchDirectory scratch;
  const fs::path prefix = scratch.File("prefix");
  const DetachedRun installed = Succeeding({CMAKE_COMMAND, "--install", BUILD_DIRECTORY, "--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_status, 0) << installed.output << installed.errors;
  const InstalledTree tree{prefix, "bin", "", true};
  ExpectCompleteTree(tree);
  ExpectProgramsRun(tree);
}

TEST(DebianPackage, HoldsEverythingWhereDebianWantsItAndTheProgramsRunFromTheUnpackedTree) {
  const char* package = std::getenv("TARVOL_DEBIAN_PACKAGE");
  if (package == nullptr || *package == '\0') GTEST_SKIP() << "TARVOL_DEBIAN_PACKAGE names no package";
  const ScratchDirectory scratch;
  const fs::path root = scratch.File("root");
  Succeeding({"/usr/bin/dpkg-deb", "-x", package, root.string()});
  const InstalledTree tree{root / "usr", "games", ".gz", false};
  ExpectCompleteTree(tree);
  ExpectProgramsRun(tree);
}

}  // namespace
}  // namespace tarvol::testing
