/*
 * Runs the tones command in-process on string streams and compares its output character by
 * character, so a change of spacing, member order or number form fails here. The songs with errors
 * are asked for more tones than they have, so that the listing reaches the error. One test writes
 * to a real pipe instead, to see a system failure reported.
 */
#include "tools/tones_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/descriptor_output.h"

namespace tarvol::tools {
namespace {

// The command takes char pointers as main does. They point into `words`, this function's own copy,
// which outlives the call and is not resized after they are taken.
int RunTones(std::vector<std::string> words, std::ostream& out, std::ostream& messages) {
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  return RunTonesCommand(arguments, out, messages);
}

std::string ListTones(std::vector<std::string> words) {
  std::ostringstream out, messages;
  EXPECT_EQ(RunTones(std::move(words), out, messages), 0);
  EXPECT_EQ(messages.str(), "");
  return out.str();
}

TEST(TonesCommand, ListsEachToneInTheChosenFormat) {
  EXPECT_EQ(ListTones({"--count", "2"}),
            "  tone  frequency  divisor  ticks  pitch\n"
            "     1     440 Hz     2711      5  0x43DC0000\n"
            "     2     494 Hz     2415      5  0x43F6EEF8\n");
  EXPECT_EQ(ListTones({"--song=1280", "--count=1", "--format", "csv"}),
            "kind,tone,frequency_hz,divisor,duration_ticks,pitch_bits,error,message\n"
            "tone,1,440,2711,5,0x43DC0000,,\n");
  EXPECT_EQ(ListTones({"--count", "2", "--format=json"}),
            "{\"song\":1280,\"tones\":[\n"
            "{\"tone\":1,\"frequency_hz\":440,\"divisor\":2711,\"duration_ticks\":5,\"pitch_bits\":\"0x43DC0000\"},\n"
            "{\"tone\":2,\"frequency_hz\":494,\"divisor\":2415,\"duration_ticks\":5,\"pitch_bits\":\"0x43F6EEF8\"}\n"
            "],\"error\":null}\n");
  EXPECT_EQ(ListTones({"--count", "1", "--format=jsonl"}),
            "{\"tone\":1,\"frequency_hz\":440,\"divisor\":2711,\"duration_ticks\":5,\"pitch_bits\":\"0x43DC0000\"}\n");
  EXPECT_EQ(ListTones({"--count", "0", "--format=json"}), "{\"song\":1280,\"tones\":[\n],\"error\":null}\n");
}

// Song 13116 lists 28 tones and is refused the 29th, so the error carries the index and frequency
// (35) of a tone that has no row of its own.
TEST(TonesCommand, TheRunTimeErrorThatEndsTheWalkIsARecordOfItsOwn) {
  const std::string text = ListTones({"--song", "13116", "--count", "1000"});
  EXPECT_TRUE(
      text.ends_with("    28      46 Hz    25938      5  0x42390388\n"
                     "error 5 \"Illegal function call\" at tone 29\n"))
      << text;
  const std::string csv = ListTones({"--song", "13116", "--count", "1000", "--format", "csv"});
  EXPECT_TRUE(
      csv.ends_with("tone,28,46,25938,5,0x42390388,,\n"
                    "error,29,35,,,,5,Illegal function call\n"))
      << csv;
  // Song 7750 ends in an error without a frequency, so the member must be missing altogether, not
  // null or 0.
  const std::string jsonl = ListTones({"--song", "7750", "--count", "10000", "--format", "jsonl"});
  EXPECT_TRUE(jsonl.ends_with("\n{\"error\":6,\"message\":\"Overflow\",\"tone\":6131}\n")) << jsonl;
  const std::string json = ListTones({"--song", "13116", "--count", "1000", "--format", "json"});
  EXPECT_TRUE(json.ends_with(
      "],\"error\":{\"number\":5,\"message\":\"Illegal function call\",\"tone\":29,\"frequency_hz\":35}}\n"))
      << json;
}

TEST(TonesCommand, AnOutputThatCannotTakeTheTonesIsReported) {
  // A pipe whose reading end is closed: every write fails (SIGPIPE ignored).
  int ends[2];
  // An ASSERT, since the descriptors below would be meaningless without a pipe.
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  // By default SIGPIPE would end the whole test program at the first write; ignored, it leaves the
  // write to fail with an error.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  std::ostringstream messages;
  int status = 0;
  {
    // The stream and its buffer end with this block, before the old signal action returns and the
    // descriptor closes, so that neither can outlive what it writes to.
    DescriptorBuffer buffer(ends[1]);
    std::ostream out(&buffer);
    // The count is far beyond what a quick test could list, so the command has to stop at the
    // failed stream.
    status = RunTones({"--count", "100000000"}, out, messages);
  }
  signal(SIGPIPE, previous);
  close(ends[1]);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(messages.str(), "melodrift: cannot write the tones: Broken pipe\n");
}

// 32768 and -32769 lie just outside the signed 16-bit range. A lone "--song" lacks its value, and
// "--frobnicate" matches no option.
TEST(TonesCommand, BadArgumentsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--song", "32768"}, {"--song", "-32769"}, {"--song", "12x"}, {"--song"},
      {"--count", "-1"},   {"--format", "xml"},  {"--frobnicate"},
  };
  for (const auto& words : cases) {
    std::ostringstream out, messages;
    EXPECT_THROW(RunTones(words, out, messages), UsageError) << words.front();
  }
}

}  // namespace
}  // namespace tarvol::tools
