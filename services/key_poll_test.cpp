/*
 * Checks what KeyPoll makes of keys and of redirected input bytes, and that polling does not wait.
 * TestMachine supplies the parts: TypeAhead makes a key available at once, while a key given to
 * Press comes only after a wait. Stream settings are made before Start, which is when redirection
 * is noted. The end of the program and run-time errors arrive as a ProgramEnd exception, which
 * EndOfPoll turns into its code. The last test puts noting wrappers around the keyboard and the
 * streams to check the order of flushing and asking.
 */
#include "services/key_poll.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "services/console.h"
#include "services/program_end.h"
#include "testing/test_machine.h"

namespace tarvol {
namespace {

using platform::PcKey;
using testing::TestMachine;

struct TranslationCase {
  const char* key;
  // The character code, then the scan code. The scan code decides only when the character is 0,
  // E0h or F0h.
  PcKey typed;
  KeyText expected;
};

// The rows probe the edges of the accepted scan codes: 8Ch is the last one and 8Dh is dropped, 1Ah
// and 27h lie just past the ends of two ranges. E0h alone is dropped because its scan code 0 is
// not accepted, whereas 82h with scan code 0 passes, as its scan code is not looked at.
const TranslationCase kTranslations[] = {
    {"a", {'a', 0x1E}, KeyText::Character('a')},
    {"Ctrl-C, a key like any other", {3, 0x2E}, KeyText::Character(3)},
    {"e-acute", {0x82, 0}, KeyText::Character(0x82)},
    {"F1", {0, 0x3B}, KeyText::Extended(59)},
    {"Up", {0, 0x48}, KeyText::Extended(72)},
    {"Alt-X", {0, 0x2D}, KeyText::Extended(45)},
    {"F11", {0, 0x85}, KeyText::Extended(133)},
    {"Alt-F12", {0, 0x8C}, KeyText::Extended(0x8C)},
    {"Ctrl-2", {0, 0x03}, KeyText::Extended(3)},
    {"Shift-Tab", {0, 0x0F}, KeyText::Extended(0x0F)},
    {"Up of the separate cursor block", {0xE0, 0x48}, KeyText::Extended(0x48)},
    {"Right of the separate cursor block", {0xF0, 0x4D}, KeyText::Extended(0x4D)},
    {"character FDh", {0xFD, 0}, KeyText::None()},
    {"E0h alone", {0xE0, 0}, KeyText::None()},
    {"Alt-Esc", {0, 0x01}, KeyText::None()},
    {"Alt-[", {0, 0x1A}, KeyText::None()},
    {"Alt-;", {0, 0x27}, KeyText::None()},
    {"Ctrl-Up", {0, 0x8D}, KeyText::None()},
    {"Alt-Left", {0, 0x9B}, KeyText::None()},
};

TEST(PollKey, TranslatesEachKeyOnceAndDropsTheUnlisted) {
  for (const TranslationCase& c : kTranslations) {
    SCOPED_TRACE(c.key);
    TestMachine machine;
    machine.Start();
    machine.TypeAhead(c.typed);
    EXPECT_EQ(machine.poll.PollKey(), c.expected);
    // A second poll shows that the key did not stay behind in PendingKey. The count below shows
    // that dropped keys are taken from the keyboard too.
    EXPECT_EQ(machine.poll.PollKey(), KeyText::None());
    EXPECT_EQ(machine.keyboard.KeysLeft(), 0u);
  }
}

TEST(PollKey, NeverWaits) {
  TestMachine machine;
  machine.Start();
  machine.Press("x");  // comes only after a wait
  for (int i = 0; i < 3; ++i) EXPECT_EQ(machine.poll.PollKey(), KeyText::None());
  EXPECT_EQ(machine.keyboard.Waits(), 0);
  // The key is still to come and untouched, so the empty polls did not swallow it.
  EXPECT_EQ(machine.keyboard.KeysLeft(), 1u);
}

TEST(PollKey, LeavesLaterKeysWaiting) {
  TestMachine machine;
  machine.Start();
  machine.TypeAhead("ab");
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character('a'));
  // One poll takes one key: "b" is still at the keyboard and was not read ahead into PendingKey.
  EXPECT_EQ(machine.keyboard.KeysLeft(), 1u);
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character('b'));
}

TEST(PollKey, DiscardsCtrlBreakAndReturnsTheKeyAfterIt) {
  TestMachine machine;
  machine.Start();
  machine.TypeAhead(platform::kCtrlBreakKey);
  // The poll's loop throws the break away and looks again, finds no key waiting and returns the
  // empty text. With "a" behind the break, the same call returns "a".
  EXPECT_EQ(machine.poll.PollKey(), KeyText::None());
  machine.TypeAhead(platform::kCtrlBreakKey);
  machine.TypeAhead("a");
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character('a'));
}

TEST(PollKey, ADroppedKeyMakesThePollEmpty) {
  TestMachine machine;
  machine.Start();
  machine.TypeAhead(PcKey{0xFD, 0});
  machine.TypeAhead("a");
  // Unlike Ctrl-Break, a key dropped by the translation ends the poll at once, even with another
  // key waiting. That key comes with the next poll.
  EXPECT_EQ(machine.poll.PollKey(), KeyText::None());
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character('a'));
}

// The error code with which a poll ends the program. A poll that returns normally fails the test.
ErrorCode EndOfPoll(TestMachine& machine) {
  try {
    machine.poll.PollKey();
  } catch (const ProgramEnd& end) {
    return end.error_code;
  }
  ADD_FAILURE() << "the poll returned";
  return 0xFFFF;
}

TEST(PollKey, ReadsRedirectedInputByteByByteAndEndsTheProgramAtItsEnd) {
  TestMachine machine;
  machine.streams.input_is_console = false;
  // Bytes from the stream are not translated: FDh, dropped when it comes from the keyboard, is an
  // ordinary character here, and the line feed stays code 10.
  machine.streams.input = "x\n\xfd";
  machine.TypeAhead("k");  // the keyboard is not read
  machine.Start();
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character('x'));
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character('\n'));
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character(0xFD));
  // All three bytes are used up, so the read reports the end of input and the poll ends the
  // program. No text is written and the screen stays untouched.
  EXPECT_EQ(EndOfPoll(machine), kNormalEnd);
  EXPECT_EQ(machine.keyboard.KeysLeft(), 1u);
  EXPECT_TRUE(machine.streams.output.empty());
  EXPECT_FALSE(machine.screen.TakenOver());
}

// A pipe whose writer has sent nothing yet: the poll returns no key at once
// and reads nothing, and the byte counts once it is there.
TEST(PollKey, RedirectedInputWithNothingYetGivesNoKeyWithoutReading) {
  TestMachine machine;
  machine.streams.input_is_console = false;
  machine.streams.input = "q";
  machine.streams.input_ready = false;
  machine.Start();
  EXPECT_EQ(machine.poll.PollKey(), KeyText::None());
  EXPECT_EQ(machine.poll.PollKey(), KeyText::None());
  // PollKey asks InputReady before it reads, so the byte is still there after two empty polls.
  EXPECT_EQ(machine.streams.InputLeft(), 1u);
  machine.streams.input_ready = true;
  EXPECT_EQ(machine.poll.PollKey(), KeyText::Character('q'));
}

TEST(PollKey, FailingRedirectedInputRaisesItsError) {
  TestMachine machine;
  machine.streams.input_is_console = false;
  machine.streams.read_error = EIO;
  machine.Start();
  EXPECT_EQ(EndOfPoll(machine), 57);
}

// What the console drew goes out before the program looks for a key, waits
// for one, or reads one from the redirected input: the screen shows every
// dot and prompt while the program waits, whatever the terminal itself does.
TEST(PollKey, SendsWhatWasDrawnBeforeItLooksWaitsOrReads) {
  // Notes how many flushes the screen had when the program turned to the
  // keys; the keys themselves come from the machine's scripted keyboard.
  struct NotingKeyboard final : platform::Keyboard {
    NotingKeyboard(platform::Keyboard& keys, const platform::SimScreen& screen) : keys(keys), screen(screen) {}
    bool KeyWaiting() override {
      flushes_seen = screen.Flushes();
      return keys.KeyWaiting();
    }
    PcKey TakeKey() override { return keys.TakeKey(); }
    PcKey WaitForKey() override {
      // WaitForKey asks KeyWaiting first, before it flushes, which notes a count that is too
      // early. This later note replaces it with the count at the wait itself.
      flushes_seen = screen.Flushes();
      return keys.WaitForKey();
    }
    void EmptyTypeAhead() override { keys.EmptyTypeAhead(); }
    platform::Keyboard& keys;
    const platform::SimScreen& screen;
    // Stays -1 if the keyboard is not asked at all, which makes the final comparison fail.
    int flushes_seen = -1;
  };
  struct NotingStreams final : platform::StandardStreams {
    NotingStreams(platform::SimStreams& streams, const platform::SimScreen& screen)
        : streams(streams), screen(screen) {}
    bool InputIsConsole() override { return streams.InputIsConsole(); }
    bool OutputIsConsole() override { return streams.OutputIsConsole(); }
    platform::StreamOutcome ReadByte() override {
      // Noted before the byte is passed on, so it is the count at the moment of the read.
      flushes_seen = screen.Flushes();
      return streams.ReadByte();
    }
    platform::StreamOutcome Write(std::string_view bytes) override { return streams.Write(bytes); }
    platform::SimStreams& streams;
    const platform::SimScreen& screen;
    int flushes_seen = -1;
  };
  enum class Turn { kPoll, kWait, kRead };
  for (const Turn turn : {Turn::kPoll, Turn::kWait, Turn::kRead}) {
    SCOPED_TRACE(static_cast<int>(turn));
    TestMachine machine;
    machine.streams.input_is_console = turn != Turn::kRead;
    machine.streams.input = "k";
    // The key comes only after a wait, so the poll turn finds nothing and the wait turn really has
    // to wait.
    machine.Press("k");
    NotingKeyboard keyboard(machine.keyboard, machine.screen);
    NotingStreams streams(machine.streams, machine.screen);
    // A separate console and poll are built on the wrappers, since the machine's own would bypass
    // them. The empty wait function will do because no bell is sounded.
    Console console(machine.screen, streams, [] {});
    KeyPoll poll(keyboard, streams, console);
    console.ConsoleStart();
    console.PrintText(".");
    // PrintText has already flushed the dot, so a greater count later can only come from a flush
    // made by the key operation itself.
    const int drawn = machine.screen.Flushes();
    switch (turn) {
      case Turn::kPoll: poll.PollKey(); break;
      case Turn::kWait: poll.WaitForKey(); break;
      case Turn::kRead: poll.ReadStreamByte(); break;  // as the line editor reads
    }
    // Only the read turn goes to the streams; the other two ask the keyboard.
    const int seen = turn == Turn::kRead ? streams.flushes_seen : keyboard.flushes_seen;
    EXPECT_GT(seen, drawn) << "the dot was not sent before the keys were asked";
  }
}

}  // namespace
}  // namespace tarvol
