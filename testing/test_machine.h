#pragma once
// A simulated machine for the tests of the key poll, the line editor and the
// seed prompt: a screen, the standard streams, a scripted keyboard whose
// clock moves only while the program waits for a key, and the console, key
// poll, line editor and seed prompt on them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/random.h"
#include "services/console.h"
#include "services/key_poll.h"
#include "services/line_editor.h"
#include "services/seed_prompt.h"
#include "testing/scripted_keyboard.h"
#include "testing/sim_screen.h"
#include "testing/sim_streams.h"

namespace tarvol::testing {

class TestMachine {
 public:
  // A screen of `columns` x `rows` with the cursor at (cursor_row,
  // cursor_column) at start, every cell showing `fill`, so that a blank
  // the program wrote shows apart from a cell it never touched.
  explicit TestMachine(int columns = 80, int rows = 25, int cursor_row = 1, int cursor_column = 1, char fill = '.');

  // Row `row` of the screen without the untouched cells at its end.
  std::string Text(int row) const;
  ~TestMachine();

  // Runs ConsoleStart; set the streams' redirection before.
  void Start() { console().ConsoleStart(); }

  // Keys pressed one by one: the program waits before each of them.
  void Press(platform::PcKey key) { keyboard.Type(key, ++last_key_time_); }
  void Press(std::string_view text) {
    for (char c : text) Press(platform::PcKey{static_cast<std::uint8_t>(c), 0});
  }
  // Keys typed ahead: already waiting together with the last key pressed.
  void TypeAhead(platform::PcKey key) { keyboard.Type(key, last_key_time_); }
  void TypeAhead(std::string_view text) { keyboard.TypeText(text, last_key_time_); }

  Console& console() { return *console_; }

  platform::SimScreen screen;
  platform::SimStreams streams;
  platform::ScriptedKeyboard keyboard;
  // Called whenever the program waits for a key, before the key comes.
  std::function<void()> on_wait;

 private:
  char fill_;
  std::uint64_t now_ = 0;
  std::uint64_t last_key_time_ = 0;
  std::unique_ptr<Console> console_;

 public:
  RandomGenerator generator;
  KeyPoll poll;
  LineEditor editor;
  SeedPrompt prompt;
};

}  // namespace tarvol::testing
