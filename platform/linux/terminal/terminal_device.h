#pragma once
// TerminalDevice: the controlling terminal as the program uses it — raw
// mode, the bytes typed (with cursor reports taken out), the buffered output
// and the one restore. The screen and the keyboard ports are built on it:
// it is the screen's TerminalPort.
//
// Opening the device puts the terminal into raw mode at once (type-ahead
// survives), has an xterm send Alt as an ESC prefix and reads its size;
// where the cursor stands is asked when the console first wants to know.
// Nothing visible is written until the screen first draws. Rows and columns
// count from 1.
//
// Single-threaded, except where a method says it is async-signal-safe.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/terminal/terminal_handover.h"
#include "platform/screen.h"
#include "platform/terminal/cursor_question.h"
#include "platform/terminal/terminal_input_queue.h"
#include "platform/terminal/terminal_output.h"
#include "platform/terminal/terminal_port.h"

namespace tarvol::platform {

// What OpenTerminalDevice(setup) is to work with; the plain factory fills it
// in from the process (its descriptors, TERM and the locale).
struct TerminalSetup {
  int input_fd = -1;              // a terminal; the device takes ownership
  int output_fd = -1;             // the same terminal; may equal input_fd
  std::string term;               // TERM: "dumb" or empty means no control sequences at all
  std::string codeset = "UTF-8";  // the locale's character set
  std::chrono::milliseconds report_timeout = kCursorReportTimeout;  // the wait for the cursor report
  // The program reads no keys from this terminal (standard input is
  // elsewhere): its interrupt, quit and suspend keys keep sending signals.
  bool keys_unread = false;
  const InputClock* clock = &SteadyInputClock();
};

class TerminalDevice final : public TerminalPort, private CursorQuestionLine {
 public:
  explicit TerminalDevice(const TerminalSetup& setup);
  ~TerminalDevice() override;  // GiveBack(), then closes the descriptors
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // --- what was found at the start ---

  // The terminal's size: TIOCGWINSZ, 80 x 25 where it reports 0 x 0; at most
  // 255 columns, at least 2 rows. After a resize, the new size.
  int Columns() const { return output_.Columns(); }
  int Rows() const { return output_.Rows(); }
  // Where the cursor stands when the console starts, from the cursor
  // question (CursorQuestion): asked at the first call, so that what
  // start-up wrote to the terminal before (the NO87 echo) has moved it
  // already; the same answer afterwards. None when the terminal did not
  // answer within the timeout, or is dumb.
  std::optional<CellPosition> StartCursor() override;
  // Asks again where the cursor stands now (after a stop and continue, the
  // shell may have written); none without an answer in time.
  // Keys typed ahead are read to find the answer behind them and then put
  // back into the terminal's queue, so that they stay unread for the
  // keyboard and, if the program never reads them, for the shell. Where the
  // system lets no program put keys back (CanPutBackInput), or the program
  // reads no keys from this terminal (its signal keys are on), neither asks
  // while keys wait: reading through them would take them from the shell.
  std::optional<CellPosition> AskCursor() override;
  // TERM=dumb (or no TERM): the device writes glyphs, CR, LF and BEL only.
  bool Dumb() const { return output_.Dumb(); }

  // --- input ---

  // Bytes typed and not yet taken, in arrival order. Cursor reports that the
  // device asked for never appear here; type-ahead from before the start does.
  // Bytes are read from the terminal only as ReadInput asks for them: what
  // the program never asks for stays in the terminal's queue for whoever
  // reads it next (the shell).
  std::deque<std::uint8_t>& Input() { return input_.Bytes(); }

  // When the newest byte of Input() arrived, and the time now, on the
  // device's clock.
  InputClock::TimePoint LastInputTime() const { return input_.LastArrival(); }
  InputClock::TimePoint Now() const { return clock_.Now(); }

  // Moves at most `most` bytes of what the terminal has sent into Input(),
  // waiting at most `timeout` for something to arrive (zero: do not wait;
  // negative: until input or a break arrives). Never spins. Returns false
  // once the terminal has hung up (after the hang-up action, if there is
  // one). Sends the buffered output first.
  bool ReadInput(std::chrono::milliseconds timeout, std::size_t most = 4096);

  // Throws away every byte typed so far, in Input() and in the system's queue.
  void DiscardInput();

  // Ctrl-Break (SIGINT): NotifyBreak is async-signal-safe and wakes a waiting
  // ReadInput; TakeBreak reports each break once.
  void NotifyBreak();
  bool TakeBreak();

  // What happens when a read or a write finds the terminal gone: called once,
  // on the program's thread; nothing by default.
  void SetHangUpAction(std::function<void()> action) { hang_up_action_ = std::move(action); }

  // While a write to the redirected output waits, the program reads no keys:
  // the terminal's interrupt, quit and suspend keys send their signals then,
  // as they do all along while the keys are unread (TerminalSetup).
  // The same holds while a write to the terminal itself waits (it holds its
  // output). Meanwhile a break ends the program (BreakEndsProgram).
  void SetOutputWaiting(bool waiting);
  // Whether the program's thread can act on no break now: a write waits, or
  // the end gives the terminal back. Async-signal-safe.
  bool BreakEndsProgram() const { return output_waiting_.load() || handover_.GivenBackForGood(); }

  // --- output: buffered, sent by Flush in one write (TerminalOutput) ---

  void TakeOverScreen(int scroll_top, int scroll_bottom) { output_.TakeOverScreen(scroll_top, scroll_bottom); }
  bool TakenOver() const { return output_.TakenOver(); }
  void SetScrollRegion(int top, int bottom) { output_.SetScrollRegion(top, bottom); }
  void ResetScrollRegion() { output_.ResetScrollRegion(); }
  void MoveCursor(int row, int column) { output_.MoveCursor(row, column); }
  // The code's code page 437 glyph: UTF-8, or the locale's 8-bit character
  // ("?" where it has none). Never a control byte.
  void WriteGlyph(std::uint8_t code) { output_.WriteGlyph(code); }
  void CarriageReturn() { output_.CarriageReturn(); }
  // Down one row; on the scrolling region's bottom row the region scrolls.
  void LineFeed() { output_.LineFeed(); }
  void EraseRow(int row) { output_.EraseRow(row); }
  void SetCursorShape(CursorShape shape) { output_.SetCursorShape(shape); }
  void Bell() { output_.Bell(); }
  // A notice said while the screen is the program's: on the bottom row,
  // which the screen never uses, sent at once, the cursor back where it
  // was. False where the terminal has no such row (TerminalOutput), or the
  // terminal was given back for good. The program's thread only.
  bool ShowNotice(std::string_view line);
  // The descriptor the screen is drawn through.
  int OutputDescriptor() const { return output_fd_; }

  // Where Restore and a signal leave the cursor: the console's cursor.
  void SetRestoreCursor(int row, int column) { output_.SetRestoreCursor(row, column); }

  // Sends what was buffered in one write; acts on a pending resize first.
  // After GiveBack: drops it.
  void Flush() override;

  // The terminal's new size, once after each resize.
  std::optional<Size> TakeNewSize() override;
  // Whether the program was continued after a stop since the last call.
  // Until it is taken, the terminal's cursor stands where the shell left
  // it; a blocking wait for a key puts it back where the program left it.
  bool TakeContinued() override { return continued_.exchange(false); }

  // --- giving the terminal back ---

  // Gives the terminal back as it was found: its modes, the scroll region,
  // autowrap, the cursor's visibility and shape, and the cursor at the
  // console's cursor. Idempotent and async-signal-safe (write and tcsetattr
  // only, from text published at the last flush), so that the end sequence
  // and the signal handlers share it. Output buffered and not flushed is
  // dropped. A terminal that takes nothing for a while (it holds its output)
  // has the text dropped, the modes given back all the same: a signal that
  // ends the program ends it.
  void Restore() { handover_.Restore(TerminalHandover::kSignalWaitMilliseconds); }

  // The end's give-back: Restore, waiting for a terminal that holds its
  // output as every write does (a signal meanwhile completes it and ends the
  // program). From then on the device writes nothing — neither output
  // buffered later nor a late resize — and a continue does not take the
  // terminal again. The program's thread only.
  void GiveBack() override { handover_.RestoreForGood(); }

  // What the screen draws into; the methods above forward to it.
  TerminalOutput& Output() override { return output_; }

  // After SIGCONT: raw mode and the screen's modes once more; the cursor is
  // asked for or put back later (TakeContinued). Async-signal-safe.
  void Reapply();

  // SIGWINCH: the scroll region and the cursor are sent again (terminals
  // reset the region on resize); async-signal-safe, acted on at the next flush.
  void NotifyResize();

 private:
  // The line the cursor question is asked on.
  bool TakeTyped(TerminalInputQueue& input) override;
  bool Send(std::string_view question) override;
  bool TakeMore(TerminalInputQueue& input, std::chrono::milliseconds wait) override;
  // Asks, then puts the keys the question read back into the terminal's queue.
  std::optional<CellPosition> AskKeepingTypeAhead(bool start);
  // Reads what is there, up to `most` bytes, into `input` as it came (the
  // bytes typed before raw mode keep their line feeds: they may go back).
  bool ReadRaw(TerminalInputQueue& input, std::size_t most);
  // Bytes just read from the terminal, into Input().
  void Received(std::uint8_t* bytes, std::size_t size);
  void Publish();
  void HungUp();
  void ApplyResize();
  void NotifyBreakWake();  // async-signal-safe

  int input_fd_ = -1;
  int output_fd_ = -1;
  int break_pipe_[2] = {-1, -1};
  const InputClock& clock_;
  TerminalHandover handover_;
  TerminalInputQueue input_;
  TerminalOutput output_;
  CursorQuestion cursor_question_;
  bool hung_up_ = false;
  bool keys_unread_ = false;
  // Bytes typed before raw mode and not read yet: the terminal's translation
  // turned an Enter among them into a line feed.
  std::size_t enters_unread_ = 0;
  std::function<void()> hang_up_action_;
  std::atomic<bool> output_waiting_{false};

  std::atomic<bool> break_pending_{false};
  std::atomic<bool> resize_pending_{false};
  std::atomic<bool> continued_{false};
  std::optional<Size> new_size_;
};

// Opens the controlling terminal — standard input and output where they are
// terminals, /dev/tty for the one that is redirected — or returns nullptr
// when the process has no terminal at all.
std::unique_ptr<TerminalDevice> OpenTerminalDevice();

// Opens the device on the given descriptors (tests: one end of a pseudo-
// terminal); nullptr when input_fd is not a terminal.
std::unique_ptr<TerminalDevice> OpenTerminalDevice(const TerminalSetup& setup);

}  // namespace tarvol::platform
