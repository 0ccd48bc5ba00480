#include "services/line_editor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "services/console.h"
#include "services/key_poll.h"
#include "services/program_end.h"

namespace tarvol {

namespace {

constexpr std::size_t kLongestLine = 255;
constexpr std::size_t kMostPendingCharacters = 16;
constexpr int kInputPastEndOfFile = 62;

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kDroppedCharacter = 253;

// What a key does to the line.
enum class Action {
  kIgnore,  // not a key at all
  kType,    // a typed character
  kEnter,
  kBreak,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kWordLeft,
  kWordRight,
  kDeleteToEnd,
  kDeleteLine,
  kBackspace,
  kDelete,
  kTab,
  kToggleInsert,
  kNothingInsertOff,  // Ctrl-J
  kNothing,
  kBell,
};

// The keys that switch InsertMode off before they act.
bool SwitchesInsertOff(Action action) {
  switch (action) {
    case Action::kEnter:
    case Action::kBreak:
    case Action::kLeft:
    case Action::kRight:
    case Action::kHome:
    case Action::kEnd:
    case Action::kWordLeft:
    case Action::kWordRight:
    case Action::kDeleteToEnd:
    case Action::kDeleteLine:
    case Action::kNothingInsertOff: return true;
    default: return false;
  }
}

// The control codes, Ctrl-@ to Ctrl-_. Ctrl-@ comes from no key as a
// character (Ctrl-2 is an extended key).
// clang-format off
constexpr std::array<Action, 32> kControlActions = {
    Action::kIgnore,        Action::kType,         Action::kWordLeft,   Action::kBreak,      // @ A B C
    Action::kType,          Action::kDeleteToEnd,  Action::kWordRight,  Action::kBell,       // D E F G
    Action::kBackspace,     Action::kTab,          Action::kNothingInsertOff, Action::kHome,  // H I J K
    Action::kBell,          Action::kEnter,        Action::kEnd,        Action::kType,       // L M N O
    Action::kType,          Action::kType,         Action::kToggleInsert, Action::kType,     // P Q R S
    Action::kNothing,       Action::kDeleteLine,   Action::kType,       Action::kType,       // T U V W
    Action::kType,          Action::kType,         Action::kType,       Action::kDeleteLine, // X Y Z Esc
    Action::kRight,         Action::kLeft,         Action::kBell,       Action::kBell,       // \ ] ^ _
};
// clang-format on

Action CharacterAction(std::uint8_t code) {
  if (code < kControlActions.size()) return kControlActions[code];
  if (code == kDroppedCharacter) return Action::kIgnore;
  return Action::kType;
}

// The extended keys, by scan code ranges; any other is dropped.
struct ScanRange {
  std::uint8_t first, last;
  Action action;
};
// clang-format off
constexpr ScanRange kExtendedActions[] = {
    {0x47, 0x47, Action::kHome},        {0x4F, 0x4F, Action::kEnd},
    {0x4B, 0x4B, Action::kLeft},        {0x4D, 0x4D, Action::kRight},
    {0x52, 0x52, Action::kToggleInsert}, {0x53, 0x53, Action::kDelete},
    {0x73, 0x73, Action::kWordLeft},    {0x74, 0x74, Action::kWordRight},
    {0x75, 0x75, Action::kDeleteToEnd},
    // Up, Down, Ctrl-PgDn, Ctrl-Home, PgUp, PgDn, Ctrl-PgUp, Shift-Tab,
    // Ctrl-PrtSc, Ctrl-2, Alt-1 to Alt-=, Shift-, Ctrl-, Alt-F1 to F10 and
    // F11, F12, the Alt-letters: the bell.
    {0x48, 0x48, Action::kBell},        {0x50, 0x50, Action::kBell},
    {0x76, 0x77, Action::kBell},        {0x49, 0x49, Action::kBell},
    {0x51, 0x51, Action::kBell},        {0x84, 0x84, Action::kBell},
    {0x0F, 0x0F, Action::kBell},        {0x72, 0x72, Action::kBell},
    {0x03, 0x03, Action::kBell},        {0x78, 0x83, Action::kBell},
    {0x54, 0x71, Action::kBell},        {0x87, 0x8C, Action::kBell},
    {0x10, 0x19, Action::kBell},        {0x1E, 0x26, Action::kBell},
    {0x2C, 0x32, Action::kBell},
    // F1 to F12 alone do nothing, like every other key.
};
// clang-format on

Action ExtendedAction(std::uint8_t scan) {
  for (const ScanRange& range : kExtendedActions) {
    if (scan >= range.first && scan <= range.last) return range.action;
  }
  return Action::kNothing;
}

Action KeyAction(const TranslatedKey& key) {
  switch (key.kind) {
    case TranslatedKey::Kind::kCharacter: return CharacterAction(key.code);
    case TranslatedKey::Kind::kExtended: return ExtendedAction(key.code);
    case TranslatedKey::Kind::kBreak: return Action::kBreak;
  }
  return Action::kIgnore;
}

// A word is a run of the characters 0-9, A-Z and a-z.
bool IsWordCharacter(std::uint8_t code) {
  return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

struct ScreenPlace {
  int row;
  int column;
};

// One line being edited: LineBuffer, the cursor index, InsertMode, the
// pending characters, and where the line stands on the screen.
class EditedLine {
 public:
  // `echo`: whether the line is shown on the screen while it is edited.
  EditedLine(Console& console, bool echo)
      : console_(console),
        echo_(echo),
        width_(console.State().LineWidth),
        start_row_(console.State().CursorRow),
        start_offset_(console.State().CursorColumn - 1) {}

  const std::vector<std::uint8_t>& Buffer() const { return buffer_; }
  bool InsertMode() const { return insert_mode_; }

  // Handles one key; true once the line is complete.
  bool Handle(Action action, std::uint8_t code) {
    if (action == Action::kIgnore) return false;
    if (action == Action::kType) {
      if (pending_.size() == kMostPendingCharacters) PutPending();
      pending_.push_back(code);
      return false;
    }
    PutPending();
    if (SwitchesInsertOff(action)) insert_mode_ = false;
    const std::size_t length = buffer_.size();
    switch (action) {
      case Action::kEnter:
        // The line end the caller writes goes from the row the cursor is on.
        PlaceCursor();
        cursor_ = length;
        return true;
      case Action::kBreak:
        MoveToEnd();
        console_.Flush();
        tarvol::BreakProgram();
      case Action::kLeft:
        if (cursor_ > 0) --cursor_;
        break;
      case Action::kRight:
        if (cursor_ < length) {
          ++cursor_;
        } else {
          PutGroup(std::array<std::uint8_t, 1>{' '});
        }
        break;
      case Action::kHome: cursor_ = 0; break;
      case Action::kEnd: cursor_ = length; break;
      case Action::kWordLeft:
        while (cursor_ > 0 && !IsWordCharacter(buffer_[cursor_ - 1])) --cursor_;
        while (cursor_ > 0 && IsWordCharacter(buffer_[cursor_ - 1])) --cursor_;
        break;
      case Action::kWordRight:
        while (cursor_ < length && IsWordCharacter(buffer_[cursor_])) ++cursor_;
        while (cursor_ < length && !IsWordCharacter(buffer_[cursor_])) ++cursor_;
        break;
      case Action::kDeleteToEnd: Erase(cursor_, length - cursor_); break;
      case Action::kDeleteLine:
        cursor_ = 0;
        Erase(0, length);
        break;
      case Action::kBackspace:
        if (cursor_ > 0) {
          --cursor_;
          Erase(cursor_, 1);
        } else if (length > 0) {
          Erase(0, 1);  // at the start of the line: the character under the cursor
        }
        break;
      case Action::kDelete:
        if (cursor_ < length) Erase(cursor_, 1);
        break;
      case Action::kTab: {
        const std::vector<std::uint8_t> spaces(8 - cursor_ % 8, ' ');
        PutGroup(spaces);
        break;
      }
      case Action::kToggleInsert: insert_mode_ = !insert_mode_; break;
      case Action::kBell: console_.WriteChar(kBell); break;
      case Action::kNothingInsertOff:
      case Action::kNothing:
      case Action::kIgnore:
      case Action::kType: break;
    }
    return false;
  }

  // Puts the pending characters into the line as one group.
  void PutPending() {
    PutGroup(pending_);
    pending_.clear();
  }

  // The cursor index to the end of the line, the screen's cursor with it.
  void MoveToEnd() {
    cursor_ = buffer_.size();
    PlaceCursor();
  }

  // The screen's cursor at the cursor index.
  void PlaceCursor() {
    if (!echo_) return;
    ScreenPlace place = Reach(cursor_);
    if (place.row < console_.State().ScrollTop) place = {console_.State().ScrollTop, 1};
    console_.MoveCursor(place.row, place.column);
  }

 private:
  // Puts `group` into the line at the cursor index, replacing or inserting
  // by InsertMode; a group that would make the line too long is refused
  // whole, with the bell.
  void PutGroup(std::span<const std::uint8_t> group) {
    if (group.empty()) return;
    const std::size_t old_length = buffer_.size();
    const std::size_t new_length = insert_mode_ ? old_length + group.size()
                                                : std::max(old_length, cursor_ + group.size());
    if (new_length > kLongestLine) {
      console_.WriteChar(kBell);
      return;
    }
    if (insert_mode_) {
      buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_), group.begin(), group.end());
    } else {
      buffer_.resize(new_length);
      std::copy(group.begin(), group.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_));
    }
    Redraw(cursor_, old_length);
    cursor_ += group.size();
  }

  void Erase(std::size_t from, std::size_t count) {
    if (count == 0) return;
    const std::size_t old_length = buffer_.size();
    buffer_.erase(buffer_.begin() + static_cast<std::ptrdiff_t>(from),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(from + count));
    Redraw(from, old_length);
  }

  // Where index `index` of the line falls on the screen, wrapping at the
  // right edge: an index just past a row's last column is at the first
  // column of the next row.
  ScreenPlace Place(std::size_t index) const {
    const int offset = start_offset_ + static_cast<int>(index);
    return {start_row_ + offset / width_, offset % width_ + 1};
  }

  // Place(index), on a row of the scrolling region: a place just below its
  // bottom row is reached by scrolling the region up, the line with it.
  ScreenPlace Reach(std::size_t index) {
    ScreenPlace place = Place(index);
    const int bottom = console_.State().ScrollBottom;
    while (place.row > bottom) {
      console_.MoveCursor(bottom, 1);
      console_.WriteScreenChar(kCarriageReturn);
      --start_row_;
      place = Place(index);
    }
    return place;
  }

  // Rewrites the line from index `from` to its end, and spaces over what a
  // line of `old_length` characters left behind it.
  void Redraw(std::size_t from, std::size_t old_length) {
    if (!echo_) return;
    const std::size_t end = std::max(buffer_.size(), old_length);
    // Rows scrolled off the top of the region cannot be written again.
    const int top = console_.State().ScrollTop;
    std::size_t first = from;
    if (start_row_ < top) {
      first = std::max(first, static_cast<std::size_t>((top - start_row_) * width_ - start_offset_));
    }
    if (first >= end) return;
    const ScreenPlace place = Reach(first);
    console_.MoveCursor(place.row, place.column);
    for (std::size_t i = first; i < end; ++i) {
      console_.WriteScreenChar(i < buffer_.size() ? buffer_[i] : ' ');
    }
    // Writing past the end of the region's bottom row scrolled it: the line
    // moved up with it.
    start_row_ += console_.State().CursorRow - Place(end - 1).row;
  }

  Console& console_;
  const bool echo_;
  const int width_;
  int start_row_;                     // the row of the line's first character, as it is now
  int start_offset_;                  // the column before it, from 0; width_ when that row was full
  std::vector<std::uint8_t> buffer_;  // LineBuffer
  std::size_t cursor_ = 0;
  bool insert_mode_ = false;
  std::vector<std::uint8_t> pending_;
};

}  // namespace

LineEditor::LineEditor(Console& console, KeyPoll& keys) : console_(console), keys_(keys) {}

std::string LineEditor::EditLine() {
  const bool input_redirected = console_.State().InputRedirected;
  const bool output_redirected = console_.State().OutputRedirected;
  // With both streams redirected there is no one to show the line to.
  EditedLine line(console_, !(input_redirected && output_redirected));

  if (input_redirected) {
    for (;;) {
      const std::optional<std::uint8_t> byte = keys_.ReadStreamByte();
      if (!byte) {
        line.MoveToEnd();
        tarvol::RaiseError(kInputPastEndOfFile);
      }
      // A stream can never tell whether more is waiting, so every byte goes
      // into the line at once. A text line ends with a line feed, or with a
      // carriage return that a line feed may follow.
      const bool belongs_to_line_end = *byte == kLineFeed && after_carriage_return_;
      after_carriage_return_ = *byte == kCarriageReturn;
      if (belongs_to_line_end) continue;
      const Action action = *byte == kLineFeed ? Action::kEnter : CharacterAction(*byte);
      const bool complete = line.Handle(action, *byte);
      line.PutPending();
      if (complete) break;
    }
  } else {
    for (;;) {
      TranslatedKey key;
      if (keys_.KeyWaiting()) {
        key = keys_.WaitForKey();
      } else {
        line.PutPending();
        line.PlaceCursor();
        console_.ShowCursor(line.InsertMode() ? platform::CursorShape::kInsert : platform::CursorShape::kOverwrite);
        key = keys_.WaitForKey();
        console_.HideCursor();
      }
      if (line.Handle(KeyAction(key), key.code)) break;
    }
  }

  std::string text(line.Buffer().begin(), line.Buffer().end());
  if (output_redirected) {
    for (const char c : text) console_.WriteStreamChar(static_cast<std::uint8_t>(c));
    if (!input_redirected) console_.WriteScreenChar(kCarriageReturn);
    console_.Flush();
  }
  return text;
}

}  // namespace tarvol
