#include "testing/test_machine.h"

namespace tarvol::testing {

TestMachine::TestMachine(int columns, int rows, int cursor_row, int cursor_column, char fill)
    : screen(columns, rows, cursor_row, cursor_column, fill),
      keyboard([this] { return now_; },
               [this](std::uint64_t time) {
                 if (on_wait) on_wait();
                 now_ = time;
               }),
      fill_(fill),
      // No tone plays while a line is read, so the bell never has to wait.
      console_(std::make_unique<Console>(screen, streams, [] {})),
      poll(keyboard, streams, *console_),
      editor(*console_, poll),
      prompt(*console_, editor, generator) {}

TestMachine::~TestMachine() = default;

std::string TestMachine::Text(int row) const {
  std::string text = screen.Row(row);
  text.erase(text.find_last_not_of(fill_) + 1);
  return text;
}

}  // namespace tarvol::testing
