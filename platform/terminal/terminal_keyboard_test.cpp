#include "platform/terminal/terminal_keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvol::platform {
namespace {

using std::chrono::milliseconds;

// A terminal whose bytes and breaks arrive at chosen times of a clock that
// moves only while the keyboard waits.
class FakeInput final : public TerminalInput {
 public:
  struct Arrival {
    milliseconds at;
    std::string bytes;
    bool is_break = false;
  };

  std::deque<Arrival> arrivals;
  bool hangs_up = false;            // after the last arrival
  std::vector<milliseconds> waits;  // every non-zero timeout asked for
  int discards = 0;

  void Type(milliseconds at, std::string bytes) { arrivals.push_back({at, std::move(bytes)}); }
  void Break(milliseconds at) { arrivals.push_back({at, "", true}); }
  void SetNow(milliseconds at) { now_ = Clock::time_point(at); }

  std::deque<std::uint8_t>& Input() override { return bytes_; }
  Clock::time_point LastInputTime() const override { return last_; }
  Clock::time_point Now() const override { return now_; }

  // Bytes that have arrived and are still in the terminal, unread.
  std::string Unread() const {
    std::string unread;
    for (const Arrival& arrival : arrivals) {
      if (Clock::time_point(arrival.at) <= now_) unread += arrival.bytes;
    }
    return unread;
  }

  bool ReadInput(milliseconds timeout, std::size_t most) override {
    if (timeout != milliseconds(0)) waits.push_back(timeout);
    if (!DeliverDue(most) && timeout != milliseconds(0)) {
      if (!arrivals.empty() &&
          (timeout < milliseconds(0) || Clock::time_point(arrivals.front().at) <= now_ + timeout)) {
        now_ = Clock::time_point(arrivals.front().at);
        DeliverDue(most);
      } else if (timeout > milliseconds(0)) {
        now_ += timeout;
      } else if (!hangs_up) {
        throw std::runtime_error("the keyboard would wait forever");
      }
    }
    return !(hangs_up && arrivals.empty());
  }

  void DiscardInput() override {
    ++discards;
    bytes_.clear();
    while (!arrivals.empty() && Clock::time_point(arrivals.front().at) <= now_) arrivals.pop_front();
  }

  bool TakeBreak() override { return std::exchange(break_, false); }

 private:
  bool DeliverDue(std::size_t most) {
    bool delivered = false;
    while (most > 0 && !arrivals.empty() && Clock::time_point(arrivals.front().at) <= now_) {
      Arrival& arrival = arrivals.front();
      if (arrival.is_break) {
        break_ = true;
        arrivals.pop_front();
      } else {
        const std::size_t count = std::min(most, arrival.bytes.size());
        bytes_.insert(bytes_.end(), arrival.bytes.begin(), arrival.bytes.begin() + static_cast<std::ptrdiff_t>(count));
        arrival.bytes.erase(0, count);
        most -= count;
        last_ = Clock::time_point(arrival.at);
        if (arrival.bytes.empty()) arrivals.pop_front();
      }
      delivered = true;
    }
    return delivered;
  }

  std::deque<std::uint8_t> bytes_;
  Clock::time_point now_{}, last_{};
  bool break_ = false;
};

struct FakeKeyboard {
  FakeKeyboard() {
    auto owned = std::make_unique<FakeInput>();
    input = owned.get();
    keyboard = std::make_unique<TerminalKeyboard>(std::move(owned));
  }
  std::vector<PcKey> TakeAll() {
    std::vector<PcKey> keys;
    while (keyboard->KeyWaiting()) keys.push_back(keyboard->TakeKey());
    return keys;
  }
  FakeInput* input;
  std::unique_ptr<TerminalKeyboard> keyboard;
};

struct KeyboardOnFake : ::testing::Test, FakeKeyboard {};

TEST_F(KeyboardOnFake, TakesKeysOneAtATimeAndLeavesTheRestWaiting) {
  input->Type(milliseconds(0),
              "\x1bOP"
              "4\x1b[D");
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->TakeKey(), (PcKey{0, 0x3B}));
  EXPECT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(TakeAll(), (std::vector<PcKey>{{'4', 0}, {0, 0x4B}}));
  EXPECT_FALSE(keyboard->KeyWaiting());
  EXPECT_THROW(keyboard->TakeKey(), std::logic_error);
}

// The poll that finds a lone Esc waits out the rest of its timeout, counted
// from its arrival, and returns it then: the same poll at which any other key
// would count.
TEST_F(KeyboardOnFake, LoneEscCountsAtThePollThatFindsIt) {
  struct Case {
    milliseconds arrived, polled;
    std::vector<milliseconds> waits;
  };
  for (const Case& c : {Case{milliseconds(1000), milliseconds(1000), {milliseconds(100)}},
                        Case{milliseconds(1000), milliseconds(1070), {milliseconds(30)}},
                        Case{milliseconds(1000), milliseconds(1250), {}}}) {
    FakeKeyboard fresh;
    fresh.input->Type(c.arrived, "\x1b");
    fresh.input->SetNow(c.polled);
    ASSERT_TRUE(fresh.keyboard->KeyWaiting()) << c.polled.count();
    EXPECT_EQ(fresh.keyboard->TakeKey(), (PcKey{27, 0}));
    EXPECT_EQ(fresh.input->waits, c.waits) << c.polled.count();
  }
}

// A sequence whose rest comes within the timeout is one key, still at the
// poll that found its Esc.
TEST_F(KeyboardOnFake, EscWhoseRestComesInTimeIsOneKeyAtThatPoll) {
  input->Type(milliseconds(0), "\x1b");
  input->Type(milliseconds(40), "[B");
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->TakeKey(), (PcKey{0, 0x50}));
}

// The keyboard reads no further than the key it reports: what was typed
// after it stays in the terminal.
TEST_F(KeyboardOnFake, ReadsNoFurtherThanTheKeyItReports) {
  input->Type(milliseconds(0),
              "x"
              "echo HELLO\r");
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->TakeKey(), (PcKey{'x', 0}));
  EXPECT_EQ(input->Unread(), "echo HELLO\r");
  input->Type(milliseconds(0),
              "\x1b[15~"
              "after");
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(input->Unread(), "cho HELLO\r\x1b[15~after") << "the next key, e, only";
}

// Every key a person presses is one key, even one the PC's code page has no
// character for, and the keyboard reads no further than that key: typed
// ahead of a shell command, the command stays whole in the terminal.
TEST(TerminalKeyboard, EveryPressedKeyIsOneKeyAndLeavesTheNextForTheShell) {
  const struct {
    const char* what;
    std::string typed;
    PcKey key;
  } cases[] = {
      {"a letter", "x", {'x', 0}},
      {"Cyrillic zhe", "\xd0\xb6", {'?', 0}},
      {"CJK character", "\xe8\xaa\x9e", {'?', 0}},
      {"emoji", "\xf0\x9f\x98\x80", {'?', 0}},
      {"a lone FFh", "\xff", {'?', 0}},
      {"a stray continuation byte", "\x80", {'?', 0}},
      // An extended key the PC's key poll does not count (Ctrl-Up, 8Dh): a
      // key here, which the poll's translation then drops, of its own bytes.
      {"Ctrl-Up", "\x1b[1;5A", {0, 0x8D}},
  };
  for (const auto& c : cases) {
    FakeKeyboard fresh;
    fresh.input->Type(milliseconds(0), c.typed + "abc\r");
    ASSERT_TRUE(fresh.keyboard->KeyWaiting()) << c.what;
    EXPECT_EQ(fresh.keyboard->TakeKey(), c.key) << c.what;
    EXPECT_EQ(fresh.input->Unread(), "abc\r") << c.what;
  }
}

// Esc pressed twice is two Esc keys, each at the poll that finds it.
TEST_F(KeyboardOnFake, EscPressedTwiceIsTwoEscKeys) {
  input->Type(milliseconds(0), "\x1b\x1b");
  input->SetNow(milliseconds(500));
  EXPECT_EQ(TakeAll(), (std::vector<PcKey>{{27, 0}, {27, 0}}));
}

// tmux: "Escape" and a key sent separately can arrive in two reads; within
// the timeout the two still make one key.
TEST_F(KeyboardOnFake, SequenceSplitAcrossReadsIsOneKey) {
  input->Type(milliseconds(0), "\x1b");
  input->Type(milliseconds(30), "[A");
  EXPECT_EQ(keyboard->WaitForKey(), (PcKey{0, 0x48}));
  EXPECT_EQ(input->waits.front(), milliseconds(100));
  EXPECT_FALSE(keyboard->KeyWaiting());
}

TEST_F(KeyboardOnFake, WaitForLoneEscEndsAtTheTimeout) {
  input->Type(milliseconds(0), "\x1b");
  input->Type(milliseconds(5000), "x");
  EXPECT_EQ(keyboard->WaitForKey(), (PcKey{27, 0}));
  EXPECT_EQ(input->waits, std::vector<milliseconds>{milliseconds(100)});
  EXPECT_EQ(keyboard->WaitForKey(), (PcKey{'x', 0}));
  EXPECT_EQ(input->waits.back(), milliseconds(-1));
}

TEST_F(KeyboardOnFake, BreakIsCtrlBreakAfterTheKeysAlreadyTyped) {
  input->Type(milliseconds(0), "12");
  input->Break(milliseconds(0));
  EXPECT_EQ(TakeAll(), (std::vector<PcKey>{{'1', 0}, {'2', 0}, kCtrlBreakKey}));

  input->Break(milliseconds(2000));
  EXPECT_EQ(keyboard->WaitForKey(), kCtrlBreakKey);
}

TEST_F(KeyboardOnFake, EmptyTypeAheadForgetsKeysAndBreaks) {
  input->Type(milliseconds(0), "abc");
  input->Break(milliseconds(0));
  ASSERT_TRUE(keyboard->KeyWaiting());
  keyboard->EmptyTypeAhead();
  EXPECT_EQ(input->discards, 1);
  EXPECT_FALSE(keyboard->KeyWaiting());
}

TEST_F(KeyboardOnFake, HungUpTerminalEndsEveryWait) {
  input->Type(milliseconds(0), "7\x1b");
  input->hangs_up = true;
  EXPECT_EQ(keyboard->WaitForKey(), (PcKey{'7', 0}));
  EXPECT_EQ(keyboard->WaitForKey(), (PcKey{27, 0}));  // nothing more can follow it
  EXPECT_EQ(keyboard->WaitForKey(), kCtrlBreakKey);
  EXPECT_EQ(keyboard->WaitForKey(), kCtrlBreakKey);
  EXPECT_TRUE(input->waits.empty());
}

}  // namespace
}  // namespace tarvol::platform
