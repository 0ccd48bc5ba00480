#pragma once
// A keyboard that types a script: each key becomes waiting at a chosen time
// of the simulated machine's clock (in whatever unit that clock counts).

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/keyboard.h"

namespace tarvol::platform {

// WaitForKey found no key left in the script: the program would wait forever.
struct KeyScriptExhausted : std::runtime_error {
  KeyScriptExhausted() : std::runtime_error("the keyboard script has no key left") {}
};

class ScriptedKeyboard final : public Keyboard {
 public:
  // `now` reads the machine's clock; `wait_until` lets its time pass up to the
  // given moment (both optional: without them every key waits from the start).
  ScriptedKeyboard(std::function<std::uint64_t()> now = {}, std::function<void(std::uint64_t)> wait_until = {})
      : now_(std::move(now)), wait_until_(std::move(wait_until)) {}

  // Keys typed at `time` (not before the keys already scripted).
  void Type(PcKey key, std::uint64_t time = 0) { script_.push_back({time, key}); }
  void TypeText(std::string_view text, std::uint64_t time = 0) {
    for (char c : text) Type({static_cast<std::uint8_t>(c), 0}, time);
  }

  bool KeyWaiting() override { return !script_.empty() && script_.front().time <= Now(); }
  PcKey TakeKey() override {
    if (!KeyWaiting()) throw std::logic_error("TakeKey with no key waiting");
    const PcKey key = script_.front().key;
    script_.pop_front();
    return key;
  }
  PcKey WaitForKey() override {
    if (script_.empty()) throw KeyScriptExhausted();
    if (!KeyWaiting() && wait_until_) wait_until_(script_.front().time);
    if (!KeyWaiting()) throw KeyScriptExhausted();
    ++waits_;
    return TakeKey();
  }
  void EmptyTypeAhead() override {
    while (KeyWaiting()) script_.pop_front();
    ++emptied_;
  }

  std::size_t KeysLeft() const { return script_.size(); }
  int Waits() const { return waits_; }
  int TimesEmptied() const { return emptied_; }

 private:
  struct Stroke {
    std::uint64_t time;
    PcKey key;
  };
  std::uint64_t Now() const { return now_ ? now_() : 0; }

  std::function<std::uint64_t()> now_;
  std::function<void(std::uint64_t)> wait_until_;
  std::deque<Stroke> script_;
  int waits_ = 0, emptied_ = 0;
};

}  // namespace tarvol::platform
