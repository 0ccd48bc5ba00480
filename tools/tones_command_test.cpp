#include "tools/tones_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/command_line.h"

namespace tarvol::tools {
namespace {

std::string ListTones(std::vector<std::string> words) {
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  std::ostringstream out;
  EXPECT_EQ(RunTonesCommand(arguments, out), 0);
  return out.str();
}

TEST(TonesCommand, ListsEachToneInTheChosenFormat) {
  EXPECT_EQ(ListTones({"--count", "2"}),
            "  tone  frequency  divisor  ticks  pitch\n"
            "     1     440 Hz     2711      5  0x43DC0000\n"
            "     2     494 Hz     2415      5  0x43F6EEF8\n");
  EXPECT_EQ(ListTones({"--song=1280", "--count=1", "--format", "csv"}),
            "tone,frequency_hz,divisor,duration_ticks,pitch_bits\n"
            "1,440,2711,5,0x43DC0000\n");
  EXPECT_EQ(ListTones({"--count", "1", "--format=json"}),
            "{\"tone\":1,\"frequency_hz\":440,\"divisor\":2711,\"duration_ticks\":5,"
            "\"pitch_bits\":\"0x43DC0000\"}\n");
}

TEST(TonesCommand, LastLineNamesTheRunTimeErrorThatEndsTheWalk) {
  const std::string text = ListTones({"--song", "13116", "--count", "1000"});
  EXPECT_TRUE(text.ends_with("    28      46 Hz    25938      5  0x42390388\n"
                             "error 5 \"Illegal function call\" at tone 29\n"))
      << text;
  const std::string json = ListTones({"--song", "7750", "--count", "10000", "--format", "json"});
  EXPECT_TRUE(json.ends_with("{\"error\":6,\"message\":\"Overflow\",\"tone\":6131}\n")) << json;
}

TEST(TonesCommand, BadArgumentsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--song", "32768"}, {"--song", "-32769"}, {"--song", "12x"}, {"--song"},
      {"--count", "-1"},   {"--format", "xml"},  {"--frobnicate"},
  };
  for (const auto& words : cases) {
    std::vector<std::string> copy = words;
    std::vector<char*> arguments;
    for (std::string& word : copy) arguments.push_back(word.data());
    std::ostringstream out;
    EXPECT_THROW(RunTonesCommand(arguments, out), UsageError) << words.front();
  }
}

}  // namespace
}  // namespace tarvol::tools
