#pragma once
// Simulated standard streams: either may be the console or redirected; the
// input is a given text, the output is collected, and either can be made to
// fail on purpose.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/standard_streams.h"

namespace tarvol::platform {

class SimStreams final : public StandardStreams {
 public:
  bool input_is_console = true;
  bool output_is_console = true;
  std::string input;   // what a redirected input holds
  std::string output;  // what reached standard output
  // After this many more output bytes, writes fail with `write_error`
  // (or, with write_error 0, the rest of each write is lost).
  std::optional<std::size_t> write_budget;
  int write_error = EIO;
  std::optional<int> read_error;  // the next read fails with this errno
  bool input_ready = true;        // false: a redirected input with nothing yet
  int writes = 0;                 // how many writes reached standard output

  bool InputIsConsole() override { return input_is_console; }
  bool OutputIsConsole() override { return output_is_console; }

  StreamOutcome ReadByte() override {
    if (read_error) return {StreamOutcome::Kind::kFailed, 0, *std::exchange(read_error, std::nullopt)};
    if (read_position_ >= input.size()) return {StreamOutcome::Kind::kEnd};
    return {StreamOutcome::Kind::kDone, static_cast<std::uint8_t>(input[read_position_++])};
  }

  bool InputReady() override { return input_ready; }

  StreamOutcome Write(std::string_view bytes) override {
    ++writes;
    if (!write_budget) {
      output += bytes;
      return {};
    }
    const std::size_t taken = std::min(*write_budget, bytes.size());
    output += bytes.substr(0, taken);
    *write_budget -= taken;
    if (taken == bytes.size()) return {};
    if (write_error == 0) return {StreamOutcome::Kind::kLost};
    return {StreamOutcome::Kind::kFailed, 0, write_error};
  }

  std::size_t InputLeft() const { return input.size() - read_position_; }

 private:
  std::size_t read_position_ = 0;
};

}  // namespace tarvol::platform
