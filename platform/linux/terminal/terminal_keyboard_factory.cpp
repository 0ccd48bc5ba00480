// The terminal keyboard on the real terminal device. Kept apart from the
// keyboard itself so that the keyboard's tests, which type on a fake input,
// do not need the device.

#include <stdexcept>

#include "platform/linux/terminal/terminal_keyboard_factory.h"

#include "platform/linux/terminal/terminal_device.h"
#include "platform/terminal/terminal_keyboard.h"

namespace tarvol::platform {

namespace {

class DeviceInput final : public TerminalInput {
 public:
  explicit DeviceInput(TerminalDevice& device) : device_(device) {}

  std::deque<std::uint8_t>& Input() override { return device_.Input(); }
  Clock::time_point LastInputTime() const override { return device_.LastInputTime(); }
  Clock::time_point Now() const override { return device_.Now(); }
  bool ReadInput(std::chrono::milliseconds timeout, std::size_t most) override {
    return device_.ReadInput(timeout, most);
  }
  void DiscardInput() override { device_.DiscardInput(); }
  bool TakeBreak() override { return device_.TakeBreak(); }

 private:
  TerminalDevice& device_;
};

// Without a terminal no key ever comes; a wait ends as a hung-up terminal's.
class NoKeyboard final : public Keyboard {
 public:
  bool KeyWaiting() override { return false; }
  PcKey TakeKey() override { throw std::logic_error("TakeKey with no key waiting"); }
  PcKey WaitForKey() override { return kCtrlBreakKey; }
  void EmptyTypeAhead() override {}
};

}  // namespace

std::unique_ptr<Keyboard> MakeTerminalKeyboard(TerminalDevice* device) {
  if (device == nullptr) return std::make_unique<NoKeyboard>();
  return std::make_unique<TerminalKeyboard>(std::make_unique<DeviceInput>(*device));
}

}  // namespace tarvol::platform
