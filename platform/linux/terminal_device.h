#pragma once
// TerminalDevice: the controlling terminal as the program uses it — raw
// mode, the bytes typed (with cursor reports taken out), the buffered output
// and the one restore. The screen and the keyboard ports are built on it.
//
// Opening the device puts the terminal into raw mode at once (type-ahead
// survives), has an xterm send Alt as an ESC prefix and reads its size;
// where the cursor stands is asked when the console first wants to know.
// Nothing visible is written until the screen first draws. Rows and columns
// count from 1.
//
// Single-threaded, except where a method says it is async-signal-safe.

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen.h"

namespace tarvol::platform {

struct CellPosition {
  int row = 0;
  int column = 0;
  friend bool operator==(const CellPosition&, const CellPosition&) = default;
};

// What OpenTerminalDevice(setup) is to work with; the plain factory fills it
// in from the process (its descriptors, TERM and the locale).
struct TerminalSetup {
  int input_fd = -1;   // a terminal; the device takes ownership
  int output_fd = -1;  // the same terminal; may equal input_fd
  std::string term;    // TERM: "dumb" or empty means no control sequences at all
  std::string codeset = "UTF-8";  // the locale's character set
  std::chrono::milliseconds report_timeout{300};  // the wait for the cursor report
};

class TerminalDevice {
 public:
  explicit TerminalDevice(const TerminalSetup& setup);
  ~TerminalDevice();  // Restore(), then closes the descriptors
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // --- what was found at the start ---

  // The terminal's size: TIOCGWINSZ, 80 x 25 where it reports 0 x 0; at most
  // 255 columns, at least 2 rows.
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // Where the cursor stands when the console starts, from the cursor report:
  // asked at the first call, so that what start-up wrote to the terminal
  // before (the NO87 echo) has moved it already; the same answer afterwards.
  // None when the terminal did not answer within the timeout, or is dumb.
  std::optional<CellPosition> StartCursor();
  // TERM=dumb (or no TERM): the device writes glyphs, CR, LF and BEL only.
  bool Dumb() const { return dumb_; }

  // --- input ---

  // Bytes typed and not yet taken, in arrival order. Cursor reports that the
  // device asked for never appear here; type-ahead from before the start does.
  std::deque<std::uint8_t>& Input() { return input_; }

  // When the newest byte of Input() arrived.
  std::chrono::steady_clock::time_point LastInputTime() const { return last_input_time_; }

  // Moves what the terminal has sent into Input(), waiting at most `timeout`
  // for something to arrive (zero: do not wait; negative: until input or a
  // break arrives). Never spins. Returns false once the terminal has hung up.
  // Sends the buffered output first.
  bool ReadInput(std::chrono::milliseconds timeout);

  // Throws away every byte typed so far, in Input() and in the system's queue.
  void DiscardInput();

  // Ctrl-Break (SIGINT): NotifyBreak is async-signal-safe and wakes a waiting
  // ReadInput; TakeBreak reports each break once.
  void NotifyBreak();
  bool TakeBreak();

  // --- output: buffered, sent by Flush in one write ---
  //
  // The device follows the terminal's cursor so that a move to where it
  // already stands costs nothing; after a glyph whose width the terminal may
  // see differently (anything but ASCII) or one in the last column, the next
  // move is sent in full. Meaningless on a dumb terminal except WriteGlyph,
  // CarriageReturn, LineFeed and Bell.

  // The first output: cursor hidden, the terminal's own colours, autowrap
  // off (the console wraps by itself), rows top..bottom as the scrolling
  // region.
  void TakeOverScreen(int scroll_top, int scroll_bottom);
  bool TakenOver() const { return taken_over_; }
  // The rows that a line feed on the bottom one scrolls; the whole display
  // after ResetScrollRegion. Sent only when it changes.
  void SetScrollRegion(int top, int bottom);
  void ResetScrollRegion();
  void MoveCursor(int row, int column);
  // The code's code page 437 glyph: UTF-8, or the locale's 8-bit character
  // ("?" where it has none). Never a control byte.
  void WriteGlyph(std::uint8_t code);
  void CarriageReturn();
  // Down one row; on the scrolling region's bottom row the region scrolls.
  void LineFeed();
  void EraseRow(int row);
  void SetCursorShape(CursorShape shape);
  void Bell();

  // Where Restore and a signal leave the cursor: the console's cursor.
  void SetRestoreCursor(int row, int column);

  // Sends what was buffered in one write; acts on a pending resize first.
  void Flush();

  // --- giving the terminal back ---

  // Gives the terminal back as it was found: its modes, the scroll region,
  // autowrap, the cursor's visibility and shape, and the cursor at the
  // console's cursor. Idempotent and async-signal-safe (write and tcsetattr
  // only, from text built at the last flush), so that the end sequence and
  // the signal handlers share it. Output buffered and not flushed is dropped.
  void Restore();

  // After SIGCONT: raw mode, the screen's modes and the cursor once more.
  // Async-signal-safe.
  void Reapply();

  // SIGWINCH: the scroll region and the cursor are sent again (terminals
  // reset the region on resize); async-signal-safe, acted on at the next flush.
  void NotifyResize();

 private:
  // Text written by Restore and Reapply, rebuilt after every flush; two
  // copies so that a signal handler always reads a whole one.
  struct SignalText {
    char bytes[160];
    std::size_t size = 0;
  };
  struct PrebuiltTexts {
    SignalText restore, reapply;
  };

  void ReadCursorReport();
  // Moves the bytes the terminal has sent already into Input(), without
  // waiting. With `line_feeds_were_enters`, the line feeds among them are
  // Enters that the terminal's translation turned into line feeds before raw
  // mode, and become carriage returns again.
  void TakePendingInput(bool line_feeds_were_enters);
  void TakeCursorReport();
  void AppendInput(const std::uint8_t* bytes, std::size_t size);
  void RebuildSignalTexts();
  void ForgetCursor() { cursor_known_ = false; }

  int input_fd_ = -1;
  int output_fd_ = -1;
  int break_pipe_[2] = {-1, -1};
  termios saved_modes_{};
  termios raw_modes_{};
  bool modes_set_ = false;
  bool dumb_ = false;
  bool linux_console_ = false;
  bool alt_sends_escape_ = false;  // xterm: Alt as an ESC prefix while the program runs
  int columns_ = 80, rows_ = 25;
  std::optional<CellPosition> start_cursor_;
  bool cursor_asked_ = false;

  std::deque<std::uint8_t> input_;
  std::chrono::steady_clock::time_point last_input_time_{};
  bool hung_up_ = false;
  // While the cursor report is outstanding: how many bytes at the back of
  // input_ arrived after the question, and until when an answer is taken
  // out of them.
  std::chrono::milliseconds report_timeout_;
  bool report_outstanding_ = false;
  std::size_t bytes_since_report_question_ = 0;
  std::chrono::steady_clock::time_point report_deadline_{};
  std::optional<CellPosition> report_answer_;

  std::string glyphs_[256];  // each code's glyph in the terminal's encoding
  std::string output_;
  bool cursor_known_ = false;
  CellPosition cursor_;
  bool flushed_cursor_known_ = false;
  CellPosition flushed_cursor_;  // the terminal's cursor at the end of the last flush
  CellPosition restore_cursor_;
  bool taken_over_ = false;
  int region_top_ = 0, region_bottom_ = 0;  // 0: the whole display
  bool cursor_visible_ = true;
  bool shape_changed_ = false;
  CursorShape shape_ = CursorShape::kStart;

  PrebuiltTexts signal_texts_[2];
  std::atomic<int> signal_text_index_{0};
  std::atomic<bool> restored_{false};
  std::atomic<bool> break_pending_{false};
  std::atomic<bool> resize_pending_{false};
};

// Opens the controlling terminal — standard input and output where they are
// terminals, /dev/tty for the one that is redirected — or returns nullptr
// when the process has no terminal at all.
std::unique_ptr<TerminalDevice> OpenTerminalDevice();

// Opens the device on the given descriptors (tests: one end of a pseudo-
// terminal); nullptr when input_fd is not a terminal.
std::unique_ptr<TerminalDevice> OpenTerminalDevice(const TerminalSetup& setup);

}  // namespace tarvol::platform
