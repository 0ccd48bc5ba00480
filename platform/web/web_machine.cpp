#include "platform/web/web_machine.h"

#include <string>
#include <vector>

#include "platform/web/page_bridge.h"

namespace tarvol::platform {

namespace {

// The pause's wait, as long as on Linux: a key held or typed at the moment
// of the error is thrown away rather than taken as the answer.
constexpr int kPauseWaitMilliseconds = 200;
constexpr int kWaitSliceMilliseconds = 40;

// The program's stack, as the link gives it (TOTAL_STACK).
constexpr std::size_t kStackBytes = 5 * 1024 * 1024;

// Both standard streams are the console: nothing is redirected on a page.
// What start-up writes to standard output goes to the emulator as it is.
class PageStreams final : public StandardStreams {
 public:
  bool InputIsConsole() override { return true; }
  bool OutputIsConsole() override { return true; }
  StreamOutcome ReadByte() override { return {StreamOutcome::Kind::kEnd}; }
  StreamOutcome Write(std::string_view bytes) override {
    tarvol_page_write(bytes.data(), bytes.size());
    return {};
  }
};

// A page has no environment strings.
class PageEnvironment final : public Environment {
 public:
  std::vector<std::string> Strings() override { return {}; }
};

}  // namespace

WebMachine::WebMachine()
    : tone_device_(OpenWebToneDevice()),
      terminal_([this] { tone_device_->Feed(); }),
      streams_(std::make_unique<PageStreams>()),
      screen_(MakeWebScreen(terminal_)),
      keyboard_(MakeWebKeyboard(terminal_)),
      environment_(std::make_unique<PageEnvironment>()),
      ports_{*screen_, *keyboard_, *streams_, *tone_device_, *environment_} {}

WebMachine::~WebMachine() { GiveBack(); }

bool WebMachine::StackHolds(std::size_t bytes) { return bytes < kStackBytes; }

void WebMachine::PauseWait() {
  const double until = tarvol_page_now() + kPauseWaitMilliseconds;
  while (tarvol_page_now() < until) {
    tone_device_->Feed();
    PauseOnPage(kWaitSliceMilliseconds);
  }
}

void WebMachine::GiveBack() { terminal_.Flush(); }

}  // namespace tarvol::platform
