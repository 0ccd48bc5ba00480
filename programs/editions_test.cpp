#include "programs/editions.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "engine/numeric.h"
#include "engine/random.h"
#include "services/program_end.h"

namespace tarvol {
namespace {

// Logs every service call of a main sequence, in order; a key comes after
// `tones` tones.
class CallLog final : public ServiceOperations {
 public:
  explicit CallLog(std::size_t tones) : tones_(tones) {}

  Single DrawIndex(Single n) override { return generator.DrawIndex(n); }
  Whole PromptSeed() override {
    calls.push_back("prompt");
    generator.SeedGenerator(seed);
    return seed;
  }
  Whole RoundToWhole(Single x) override { return RoundHalfEvenToWhole(x).value(); }
  void PlayTone(Whole frequency, Single) override {
    frequencies.push_back(frequency);
    // A run of tones makes one entry however long it is, so the expected order does not depend on
    // the tone count.
    if (calls.empty() || calls.back() != "tones") calls.push_back("tones");
  }
  // With `tones` at 10, polls find no key until ten frequencies are logged; from then on each poll
  // returns one.
  KeyText PollKey() override { return frequencies.size() >= tones_ ? KeyText::Extended(59) : KeyText::None(); }
  void PrintLine(std::string_view text) override { calls.push_back("line:" + std::string(text)); }
  void PrintText(std::string_view text) override {
    // Dots are left out, as one logged between two tones would split the single "tones" entry.
    if (text != ".") calls.push_back("text:" + std::string(text));
  }
  [[noreturn]] void EndProgram() override {
    calls.push_back("end");
    // The sequence must not come back from here, so the throw unwinds it to the test.
    throw ProgramEnd{kNormalEnd};
  }
  [[noreturn]] void RaiseError(int number) override { throw ProgramEnd{static_cast<ErrorCode>(number)}; }

  RandomGenerator generator;
  Whole seed = 1280;
  std::vector<std::string> calls;
  std::vector<Whole> frequencies;

 private:
  std::size_t tones_;
};

std::vector<std::string> Lines(std::span<const std::string_view> texts) {
  std::vector<std::string> lines;
  for (std::string_view text : texts) lines.push_back("line:" + std::string(text));
  return lines;
}

TEST(MainSequence, EachEditionCallsItsServicesInOrder) {
  const auto banner = Lines(kBanner);
  const auto farewell = Lines(kFarewell);
  struct Case {
    const Edition* edition;
    std::vector<std::string> expected;
  } cases[] = {
      {&kFirstEdition, {"tones", "end"}},
      {&kSecondEdition, {}},
      {&kThirdEdition, {}},
  };
  cases[1].expected = banner;
  cases[1].expected.insert(cases[1].expected.end(), {"prompt", "tones", "end"});
  cases[2].expected = cases[1].expected;
  // Inserted one before the end, so that the farewell falls between "tones" and "end".
  cases[2].expected.insert(cases[2].expected.end() - 1, farewell.begin(), farewell.end());
  for (const Case& c : cases) {
    CallLog log(10);
    EXPECT_THROW(RunMainSequence(*c.edition, log), ProgramEnd);
    EXPECT_EQ(log.calls, c.expected) << c.edition->name;
  }
}

TEST(MainSequence, SongNumberDecidesTheMelody) {
  auto melody_of = [](const Edition& edition, Whole seed) {
    CallLog log(200);
    log.seed = seed;
    EXPECT_THROW(RunMainSequence(edition, log), ProgramEnd);
    return log.frequencies;
  };
  // The first edition never prompts, so its 0 goes unused: an unseeded generator must give the
  // melody of song 1280.
  EXPECT_EQ(melody_of(kSecondEdition, 1280), melody_of(kFirstEdition, 0));
  EXPECT_EQ(melody_of(kSecondEdition, 42), melody_of(kThirdEdition, 42));
  EXPECT_NE(melody_of(kSecondEdition, 42), melody_of(kSecondEdition, 43));
}

TEST(Editions, TextsAreExact) {
  EXPECT_EQ(kFarewell[0].size(), 66u);
  EXPECT_EQ(kFarewell[2], "Commodore Pet (I think?).  It ran while the screen refresh cycle");
  // Six letters take two spaces to reach 8 characters; the seven of the other names take one.
  EXPECT_EQ(kFirstEdition.module_name, "TARVOL  ");
  EXPECT_EQ(kSecondEdition.module_name, "TARVOL2 ");
  EXPECT_EQ(kThirdEdition.module_name, "TARVOL3 ");
}

}  // namespace
}  // namespace tarvol
