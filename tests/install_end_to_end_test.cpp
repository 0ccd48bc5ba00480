// The programs as a user gets them: installed by `cmake --install` into a
// fresh prefix, or unpacked from the Debian packages tarvol and melodrift
// (given by the environment variable TARVOL_DEBIAN_PACKAGES, the .debs'
// paths separated by spaces; without it that suite is skipped). Each tree
// must hold the four programs, the manual pages (which man finds there),
// the completion, the desktop entries and AppStream metadata (which their
// validators pass) and the documents, and the programs must run from it:
// melodrift lists the tones the build's own melodrift lists, and the
// players play in a pseudo-terminal. The install's manifest names every
// file it put there, so that removing by it leaves nothing.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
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
  std::string players;          // the players' folder: "bin", or "games" in the package
  std::string man_page_ending;  // "" as installed, ".gz" as the package compresses them
  bool has_licence_file;        // the package carries the licence in its copyright file instead
};

bool IsExecutable(const fs::path& path) {
  struct stat status {};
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
  for (const auto& [name, title] :
       {std::pair{"tarvol", "TARVOL(6)"}, std::pair{"tarvol3", "TARVOL(6)"}, std::pair{"melodrift", "MELODRIFT(1)"}}) {
    const DetachedRun shown = Succeeding({"/usr/bin/man", "-M", man.string(), name}, {"MANPAGER=cat", "MANWIDTH=80"});
    EXPECT_TRUE(shown.output.starts_with(title)) << name << ":\n" << shown.output.substr(0, 200);
  }

  const fs::path completion = prefix / "share/bash-completion/completions/melodrift";
  ASSERT_TRUE(fs::is_regular_file(completion));
  const DetachedRun completes = Succeeding(
      {"/bin/bash", "-c", "source /usr/share/bash-completion/bash_completion && source \"$0\" && complete -p melodrift",
       completion.string()});
  EXPECT_EQ(completes.output, "complete -F _melodrift melodrift\n");

  // A desktop entry for each player, opening it in a terminal, and the
  // metadata that names them; both as their validators want them (the
  // validators' hints are no faults). Each entry's menu line says what its
  // edition does, and its terminal window stays, after the program has
  // ended, until one more key.
  std::set<std::string> menu_lines;
  for (const std::string player : {"tarvol", "tarvol2", "tarvol3"}) {
    const fs::path entry = prefix / "share/applications" / ("org.example." + player + ".desktop");
    ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
    const std::string text = ReadFile(entry);
    const std::string exec_start = "\nExec=sh -c \"" + player + "; ";
    const std::size_t exec = text.find(exec_start);
    ASSERT_NE(exec, std::string::npos) << text;
    const std::size_t script_start = exec + exec_start.size() - player.size() - 2;
    const std::string script = text.substr(script_start, text.find("\"\n", script_start) - script_start);
    const std::size_t generic = text.find("\nGenericName=");
    ASSERT_NE(generic, std::string::npos) << text;
    menu_lines.insert(text.substr(generic, text.find('\n', generic + 1) - generic));
    {
      PtyTerminal window({"/bin/sh", "-c", script},
                         {.environment = {"PATH=" + (prefix / tree.players).string() + ":/usr/bin:/bin",
                                          "SDL_AUDIODRIVER=tarvol-test-no-such-driver"}});
      if (player != "tarvol") {
        ASSERT_TRUE(window.WaitForOutput("? ", kLongWait)) << window.Dump();
        window.Type("7\r");
      }
      ASSERT_TRUE(window.WaitForOutput(".", kLongWait)) << window.Dump();
      window.Type("k");
      ASSERT_TRUE(window.WaitForOutput("Press any key to close this window.", kLongWait)) << window.Dump();
      EXPECT_FALSE(window.WaitForExit(std::chrono::milliseconds(300)).has_value()) << "the window closed unasked";
      window.Type("x");
      EXPECT_EQ(window.WaitForExit(kLongWait), 0) << window.Dump();
    }
    EXPECT_NE(text.find("\nTerminal=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCategories=Game;Music;\n"), std::string::npos) << text;
    // Its icon is the one the tree holds.
    EXPECT_NE(text.find("\nIcon=org.example.tarvol\n"), std::string::npos) << text;
    const DetachedRun checked = Succeeding({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(checked.output.find(": error: "), std::string::npos) << checked.output;
    EXPECT_EQ(checked.output.find(": warning: "), std::string::npos) << checked.output;
  }
  EXPECT_EQ(menu_lines.size(), 3u) << "each edition's menu line its own";
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/org.example.tarvol.svg"));
  const fs::path metainfo = prefix / "share/metainfo/org.example.tarvol.metainfo.xml";
  ASSERT_TRUE(fs::is_regular_file(metainfo));
  const DetachedRun validated = Succeeding(
      {"/usr/bin/appstreamcli", "validate", "--pedantic", "--no-net", metainfo.string()});
  for (const char* issue : {"E: ", "W: ", "I: ", "P: "}) {
    EXPECT_EQ(validated.output.find(issue), std::string::npos) << validated.output;
  }

  const fs::path documents = prefix / "share/doc/tarvol";
  EXPECT_TRUE(fs::exists(documents / "README.md") || fs::exists(documents / "README.md.gz"));
  if (tree.has_licence_file) {
    EXPECT_NE(ReadFile(documents / "LICENSE").find("MIT License"), std::string::npos);
  } else {
    // Each package carries the licence in its copyright file.
    for (const std::string package : {"tarvol", "melodrift"}) {
      EXPECT_NE(ReadFile(prefix / "share/doc" / package / "copyright").find("Expat"), std::string::npos) << package;
    }
  }
}

// Every file and link in the tree, as paths.
std::set<std::string> FilesIn(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory() || entry.is_symlink()) files.insert(entry.path().string());
  }
  return files;
}

void ExpectProgramsRun(const InstalledTree& tree) {
  const DetachedRun listed = Succeeding(
      {(tree.prefix / "bin/melodrift").string(), "tones", "--song", "42", "--count", "12"});
  const DetachedRun built = Succeeding({kMelodrift, "tones", "--song", "42", "--count", "12"});
  EXPECT_FALSE(listed.output.empty());
  EXPECT_EQ(listed.output, built.output);
  EXPECT_TRUE(Succeeding({(tree.prefix / "bin/melodrift").string(), "--version"})
                  .output.starts_with("melodrift " TARVOL_VERSION "\n"));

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

  // The manifest names exactly what is there, links too; removing by it
  // leaves nothing but folders.
  std::istringstream manifest(ReadFile(fs::path(BUILD_DIRECTORY) / "install_manifest.txt"));
  std::set<std::string> listed;
  for (std::string line; std::getline(manifest, line);) {
    if (!line.empty()) listed.insert(line);
  }
  EXPECT_EQ(listed, FilesIn(prefix));
  for (const std::string& file : listed) {
    std::error_code error;
    EXPECT_TRUE(fs::remove(file, error)) << file << ": " << error.message();
  }
  EXPECT_TRUE(FilesIn(prefix).empty());
}

TEST(DebianPackage, HoldsEverythingWhereDebianWantsItAndTheProgramsRunFromTheUnpackedTree) {
  const char* packages = std::getenv("TARVOL_DEBIAN_PACKAGES");
  if (packages == nullptr || *packages == '\0') GTEST_SKIP() << "TARVOL_DEBIAN_PACKAGES names no package";
  const ScratchDirectory scratch;
  const fs::path root = scratch.File("root");
  std::istringstream names(packages);
  int unpacked = 0;
  for (std::string package; names >> package; ++unpacked) {
    Succeeding({"/usr/bin/dpkg-deb", "-x", package, root.string()});
  }
  EXPECT_EQ(unpacked, 2) << "tarvol and melodrift: " << packages;
  const InstalledTree tree{root / "usr", "games", ".gz", false};
  ExpectCompleteTree(tree);
  ExpectProgramsRun(tree);
}

}  // namespace
}  // namespace tarvol::testing
