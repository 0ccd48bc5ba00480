#pragma once
// TerminalHandover: the terminal's modes taken at the start and given back
// at the end — raw mode, and the text that undoes what the program drew
// (the scrolling region, autowrap, the cursor) — in a form the signal
// handlers can use at any moment.
//
// What Restore and Reapply write is published whole: each Publish makes a
// new immutable record and swaps it in with one atomic store, so a handler
// never reads a text that is being rewritten. A record is freed only when no
// handler is inside one, so that a fault on another thread that restores at
// the same moment reads valid bytes too.

#include <termios.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

namespace tarvol::platform {

// The modes for the program's own reading of the keys: no line editing, no
// echo, no translation of CR and NL, no flow control, no signals from the
// keyboard, eight bits, a read returns once one byte is there. With
// `terminal_signals` the terminal's interrupt, quit and suspend keys still
// send their signals: the program reads no keys from it then.
termios RawModes(termios found, bool terminal_signals);

class TerminalHandover {
 public:
  // The terminal's modes as found on `input_fd`; nothing taken yet.
  explicit TerminalHandover(int input_fd, int output_fd);
  ~TerminalHandover();
  TerminalHandover(const TerminalHandover&) = delete;
  TerminalHandover& operator=(const TerminalHandover&) = delete;

  // Raw mode (TCSANOW: the type-ahead survives). False when the descriptor
  // has no modes to set.
  bool TakeRawMode(bool terminal_signals);
  // The modes found at the start.
  const termios& FoundModes() const { return found_; }
  // The terminal's own signal keys on or off in raw mode (see RawModes).
  // Single-threaded, like Publish.
  void SetTerminalSignals(bool on);

  // The texts that Restore and Reapply write from now on. The program's
  // thread only.
  void Publish(std::string_view restore, std::string_view reapply);
  // The same, with the end's restore in two parts: `in_place` undoes all the
  // restore text does and leaves the cursor where it stands, `cursor_back`
  // then moves it to the console's cursor. With the two-part form above the
  // end writes the restore text whole.
  void Publish(std::string_view restore, std::string_view reapply, std::string_view in_place,
               std::string_view cursor_back);

  // How long a signal's handler waits for a terminal that takes nothing
  // (it holds its output): then the text is dropped, so that the signal ends
  // or stops the program all the same, the modes given back.
  static constexpr int kSignalWaitMilliseconds = 500;

  // Puts the found modes back, then writes the restore text, waiting for the
  // terminal at most `wait_ms` at a time (negative: as long as it takes);
  // does nothing the second time until Reapply. Async-signal-safe, and safe
  // against itself: a handler that interrupts a Restore on the same thread
  // does the whole of it again rather than trust the half that was done,
  // and a Restore that a stop and a continue (Reapply) came through starts
  // over.
  void Restore(int wait_ms = -1);
  // Restore, and from now on no Reapply takes the terminal again: the give-
  // back at the end, as long as it takes. It writes the restore text in its
  // two parts; when a stop comes through the end (a handler's restore gives
  // the terminal back, then the continue), it finishes the first part and
  // leaves the cursor where the shell put it meanwhile. The program's thread
  // only.
  void RestoreForGood();
  bool GivenBackForGood() const { return for_good_.load(); }
  // Raw mode again and the reapply text (after SIGCONT), once the terminal
  // was given back by a Restore and not for good. Returns whether it took the
  // terminal again: a continue that no stop came before (SIGCONT sent to a
  // running program) finds the terminal still taken and does nothing.
  // Async-signal-safe.
  bool Reapply(int wait_ms = kSignalWaitMilliseconds);

 private:
  struct Record;
  void Swap(Record* next);
  void FreeRetired();
  void WriteCursorBack(std::string_view text, unsigned taking);

  int input_fd_, output_fd_;
  termios found_{};
  bool modes_known_ = false;
  bool modes_taken_ = false;
  bool terminal_signals_ = false;
  std::atomic<Record*> current_{nullptr};
  std::atomic<int> readers_{0};
  std::vector<Record*> retired_;
  // Each Reapply starts a new taking of the terminal; a Restore is done
  // once the taking it gave back is the current one.
  std::atomic<unsigned> taking_{0};
  std::atomic<unsigned> given_back_{~0u};
  std::atomic<bool> for_good_{false};
};

}  // namespace tarvol::platform
