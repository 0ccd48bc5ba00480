/*
 * Runs the keyboard decoder against a scripted terminal, so that its timeouts are checked to the
 * millisecond without real waiting. Tests queue arrivals, and ReadInput moves those that are due
 * into the byte queue or the break flag, from which the keyboard makes its keys. Time stands still
 * unless a test sets it or a read with a non-zero timeout advances it. Arrivals must be queued in
 * time order, because only the front one is compared with the clock.
 */
#include "platform/terminal_keyboard.h"

#include <gtest/gtest.h>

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
  // Delivers nothing by itself: what has become due arrives at the next ReadInput.
  void SetNow(milliseconds at) { now_ = Clock::time_point(at); }

  std::deque<std::uint8_t>& Input() override { return bytes_; }
  Clock::time_point LastInputTime() const override { return last_; }
  Clock::time_point Now() const override { return now_; }

  // Zero only polls, a positive timeout is a limit, and a negative one waits for the next arrival
  // however late. From time 0 with a timeout of 100, an arrival at 30 sets the clock to 30, while
  // one at 5000 leaves it at 100 with nothing delivered.
  bool ReadInput(milliseconds timeout) override {
    if (timeout != milliseconds(0)) waits.push_back(timeout);
    if (!DeliverDue() && timeout != milliseconds(0)) {
      if (!arrivals.empty() &&
          (timeout < milliseconds(0) || Clock::time_point(arrivals.front().at) <= now_ + timeout)) {
        now_ = Clock::time_point(arrivals.front().at);
        DeliverDue();
      } else if (timeout > milliseconds(0)) {
        now_ += timeout;
      } else if (!hangs_up) {
        throw std::runtime_error("the keyboard would wait forever");
      }
    }
    // False can come from the very call that delivered the last bytes, so the caller still has to
    // use up Input() afterwards.
    return !(hangs_up && arrivals.empty());
  }

  void DiscardInput() override {
    // Arrivals still in the future stay queued, and a break already delivered stays set, so the
    // keyboard must drop that one itself.
    ++discards;
    bytes_.clear();
    while (!arrivals.empty() && Clock::time_point(arrivals.front().at) <= now_) arrivals.pop_front();
  }

  bool TakeBreak() override { return std::exchange(break_, false); }

 private:
  bool DeliverDue() {
    bool delivered = false;
    while (!arrivals.empty() && Clock::time_point(arrivals.front().at) <= now_) {
      const Arrival& arrival = arrivals.front();
      if (arrival.is_break) {
        break_ = true;
      } else {
        bytes_.insert(bytes_.end(), arrival.bytes.begin(), arrival.bytes.end());
        // A break leaves this time alone; only bytes count as input.
        last_ = Clock::time_point(arrival.at);
      }
      // Ends the life of `arrival`, so it has to follow the last use of it.
      arrivals.pop_front();
      delivered = true;
    }
    return delivered;
  }

  std::deque<std::uint8_t> bytes_;
  Clock::time_point now_{}, last_{};
  bool break_ = false;
};

struct KeyboardOnFake : ::testing::Test {
  KeyboardOnFake() {
    auto owned = std::make_unique<FakeInput>();
    // The keyboard owns the fake; this pointer is valid only as long as the keyboard lives.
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

TEST_F(KeyboardOnFake, TakesKeysOneAtATimeAndLeavesTheRestWaiting) {
  // F1 (scan code 0x3B), the character 4 and cursor left (0x4B), all in one read.
  input->Type(milliseconds(0), "\x1bOP" "4\x1b[D");
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->TakeKey(), (PcKey{0, 0x3B}));
  EXPECT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(TakeAll(), (std::vector<PcKey>{{'4', 0}, {0, 0x4B}}));
  EXPECT_FALSE(keyboard->KeyWaiting());
  EXPECT_THROW(keyboard->TakeKey(), std::logic_error);
}

TEST_F(KeyboardOnFake, LoneEscCountsOnlyAfterTheTimeout) {
  input->Type(milliseconds(1000), "\x1b");
  input->SetNow(milliseconds(1000));
  EXPECT_FALSE(keyboard->KeyWaiting());
  // 99 ms after the ESC a sequence could still follow; at 100 ms it is a key.
  input->SetNow(milliseconds(1099));
  EXPECT_FALSE(keyboard->KeyWaiting());
  input->SetNow(milliseconds(1100));
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->TakeKey(), (PcKey{27, 0}));
}

// tmux: "Escape" and a key sent separately can arrive in two reads; within
// the timeout the two still make one key.
TEST_F(KeyboardOnFake, SequenceSplitAcrossReadsIsOneKey) {
  input->Type(milliseconds(0), "\x1b");
  input->Type(milliseconds(30), "[A");
  EXPECT_FALSE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->WaitForKey(), (PcKey{0, 0x48}));
  EXPECT_EQ(input->waits, std::vector<milliseconds>{milliseconds(100)});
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

  // This wait has to end although the read brings no byte.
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
  // The first read delivers everything and already reports the hang-up, yet both keys come out
  // before the Ctrl-Breaks.
  input->hangs_up = true;
  EXPECT_EQ(keyboard->WaitForKey(), (PcKey{'7', 0}));
  EXPECT_EQ(keyboard->WaitForKey(), (PcKey{27, 0}));  // nothing more can follow it
  EXPECT_EQ(keyboard->WaitForKey(), kCtrlBreakKey);
  EXPECT_EQ(keyboard->WaitForKey(), kCtrlBreakKey);
  EXPECT_TRUE(input->waits.empty());
}

}  // namespace
}  // namespace tarvol::platform
