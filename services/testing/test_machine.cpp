#include "services/testing/test_machine.h"

#include "services/tone_output.h"

// TEMPORARY until the tone output lands: the console's bell waits on a tone
// output, and this build has neither it nor a simulated tone device. With
// them, ToneParts holds the simulated device and a ToneOutput on it.
namespace tarvol::platform {
class ToneDevice {};
}  // namespace tarvol::platform

namespace tarvol::testing {

struct TestMachine::ToneParts {
  platform::ToneDevice device;
  ToneOutput output{device};
};

TestMachine::TestMachine(int columns, int rows, int cursor_row, int cursor_column, char fill)
    : screen(columns, rows, cursor_row, cursor_column, fill),
      keyboard([this] { return now_; },
               [this](std::uint64_t time) {
                 if (on_wait) on_wait();
                 now_ = time;
               }),
      fill_(fill),
      tone_(std::make_unique<ToneParts>()),
      console_(std::make_unique<Console>(screen, streams, tone_->output)),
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
