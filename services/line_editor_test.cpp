/*
 * Runs LineEditor on a simulated machine with its own screen, keyboard and streams, and compares
 * the returned text, the cells drawn, the cursor and the bells with what is expected. Each test
 * builds an Editing, writes the "? " prompt, queues keys or stream bytes, and calls Run, which
 * turns a program end into a return value. Hooks and redirected streams have to be set up before
 * Run. Small screens of 10 or 20 columns bring out wrapping and scrolling, and the last tests
 * cover redirected input and output.
 */
#include "services/line_editor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "services/program_end.h"
#include "testing/test_machine.h"

namespace tarvol {
namespace {

using platform::CursorShape;
using platform::PcKey;
using testing::TestMachine;

// A PcKey is a character and a scan code. Character 0 marks an extended key, which the editor
// looks up by its scan code in kExtendedActions.
constexpr PcKey kLeft{0, 0x4B}, kRight{0, 0x4D}, kHome{0, 0x47}, kEnd{0, 0x4F};
constexpr PcKey kUp{0, 0x48}, kDown{0, 0x50}, kPgUp{0, 0x49}, kPgDn{0, 0x51};
constexpr PcKey kIns{0, 0x52}, kDel{0, 0x53};
constexpr PcKey kCtrlLeft{0, 0x73}, kCtrlRight{0, 0x74}, kCtrlEnd{0, 0x75};
constexpr PcKey kCtrlPgDn{0, 0x76}, kCtrlHome{0, 0x77}, kCtrlPgUp{0, 0x84};
constexpr PcKey kShiftTab{0, 0x0F}, kCtrlPrtSc{0, 0x72}, kCtrl2{0, 0x03};
// These scan codes fall in the gaps between the ranges of kExtendedActions (0x85 and 0x86 lie
// between 0x84 and 0x87), so they must come out as kNothing and not as the bell.
constexpr PcKey kF1{0, 0x3B}, kF10{0, 0x44}, kF11{0, 0x85}, kF12{0, 0x86};
// Ends of the ranges 0x54 to 0x71 and 0x87 to 0x8C, so that a range cut short by one shows up as a
// missing bell.
constexpr PcKey kShiftF1{0, 0x54}, kAltF10{0, 0x71}, kShiftF11{0, 0x87}, kAltF12{0, 0x8C};
// Again ends of ranges: 0x78 and 0x83 are both ends of one, 0x10 begins one, 0x26 and 0x32 each
// finish one.
constexpr PcKey kAlt1{0, 0x78}, kAltEquals{0, 0x83}, kAltQ{0, 0x10}, kAltL{0, 0x26}, kAltM{0, 0x32};
// The character is not 0 here, so the key is taken by its character. Tab and Shift-Tab share scan
// code 0x0F and differ only in that.
constexpr PcKey kEsc{27, 0x01}, kEnter{13, 0x1C}, kBackspace{8, 0x0E}, kTab{9, 0x0F};
constexpr PcKey kCtrlC{3, 0x2E};

// The control codes lie 64 below '@' to '_', so Ctrl('J') is 74 - 64 = 10 and Ctrl(']') is 93 - 64
// = 29. Only characters from '@' to '_' give a control code.
constexpr PcKey Ctrl(char letter) { return {static_cast<std::uint8_t>(letter - '@'), 0}; }

// A script of keys, from texts (one key per character) and single keys.
struct Item {
  // Not explicit, so that texts and keys can be mixed in one braced list. The text stops at its
  // first zero byte, and the cast keeps bytes above 127 from turning negative.
  Item(const char* text) {
    for (const char* c = text; *c; ++c) keys.push_back({static_cast<std::uint8_t>(*c), 0});
  }
  Item(PcKey key) : keys{key} {}
  std::vector<PcKey> keys;
};
using Script = std::vector<PcKey>;
// Joins the items in order into one flat script; the borders between texts and keys are lost.
Script Keys(std::initializer_list<Item> items) {
  Script script;
  for (const Item& item : items) script.insert(script.end(), item.keys.begin(), item.keys.end());
  return script;
}

// The editor after "? " on row 5 of an 80-column screen, unless told otherwise.
struct Editing {
  // The screen size matters to the tests that wrap: the row is where the prompt goes, and the
  // prompt starts in column 1, so the edited line starts in column 3.
  explicit Editing(int columns = 80, int rows = 25, int row = 5) : machine(columns, rows, row, 1) {}

  // Goes through the console, so with the output redirected the prompt lands in the output stream
  // and not on the screen. Redirection must therefore be set before this call.
  void Prompt() {
    machine.Start();
    machine.console().WriteChar('?');
    machine.console().WriteChar(' ');
  }
  // Keys pressed this way arrive one by one as the editor waits, unlike those of TypeAhead, which
  // are already waiting. The difference decides how characters are grouped.
  void Press(const Script& script) {
    for (const PcKey& key : script) machine.Press(key);
  }

  // Where the cursor stands, and how, while the editor waits for each key.
  struct Wait {
    int row, column;
    CursorShape shape;
  };
  // Call before Run. The hook keeps a pointer to this object, so the Editing must stay where it is
  // afterwards. It fires after the editor has placed and shown the cursor, so an entry shows the
  // effect of the keys before it.
  void RecordWaits() {
    machine.on_wait = [this] {
      waits.push_back({machine.screen.CursorRow(), machine.screen.CursorColumn(), machine.screen.Shape()});
    };
  }

  // How the editor ended: ProgramEnd's code, or nothing when it returned.
  std::optional<ErrorCode> Run() {
    // BreakProgram and RaiseError both surface here as ProgramEnd. When one is thrown, the
    // assignment does not happen and line keeps its former value. Run may be called again to read
    // a further line with the same editor.
    try {
      line = machine.editor.EditLine();
    } catch (const ProgramEnd& end) {
      return end.error_code;
    }
    return std::nullopt;
  }

  TestMachine machine;
  std::string line;
  std::vector<Wait> waits;
};

// The expected bells are counted over the whole script, so a case that expects 0 also proves that
// none of its keys was refused.
struct KeyCase {
  const char* what;
  Script keys;  // each pressed on its own; Enter follows
  std::string line;
  int bells;
};

// A typed mark such as "X" after a movement makes the otherwise invisible cursor index show in the
// text: in "12 34" Ctrl-Left goes from index 5 to 3, and X then replaces the 3, giving "12 X4".
// CharacterAction drops FDh but would type E0h, so that one has to be gone before it reaches the
// line. The bell case has 23 keys between "ab" and "c", one ring each.
const KeyCase kKeyCases[] = {
    {"typing", Keys({"42"}), "42", 0},
    {"overwrite replaces", Keys({"abc", kHome, "X"}), "Xbc", 0},
    {"overwrite past the end lengthens", Keys({"abc", kLeft, "XYZ"}), "abXYZ", 0},
    {"insert inserts", Keys({"abc", kHome, kIns, "X"}), "Xabc", 0},
    {"Ins again is overwrite", Keys({"abc", kHome, kIns, kIns, "X"}), "Xbc", 0},
    {"Ctrl-R is Ins", Keys({"abc", kHome, Ctrl('R'), "X"}), "Xabc", 0},
    {"Left switches insert off", Keys({"abc", kIns, kLeft, "X"}), "abX", 0},
    {"Esc switches insert off", Keys({"abc", kIns, kEsc, "XY", kHome, "Z"}), "ZY", 0},
    {"Ctrl-J does nothing but switch insert off", Keys({"abc", kHome, kIns, Ctrl('J'), "X"}), "Xbc", 0},
    {"Ctrl-T does nothing", Keys({"abc", kHome, kIns, Ctrl('T'), "X"}), "Xabc", 0},
    {"insert survives Del", Keys({"abc", kHome, kIns, kDel, "X"}), "Xbc", 0},
    {"insert survives Backspace", Keys({"abcd", kLeft, kLeft, kIns, kBackspace, "X"}), "aXcd", 0},
    {"insert survives Tab", Keys({"abcd", kHome, kIns, kTab, "X"}), "        Xabcd", 0},
    {"Left at the start", Keys({kLeft, "a"}), "a", 0},
    {"Right within the line", Keys({"ab", kHome, kRight, "X"}), "aX", 0},
    {"Right at the end adds a space", Keys({"a", kRight, "b"}), "a b", 0},
    {"End", Keys({"abc", kHome, kEnd, "X"}), "abcX", 0},
    {"Ctrl-Left to the word's start", Keys({"12 34", kCtrlLeft, "X"}), "12 X4", 0},
    {"Ctrl-Left over non-word characters", Keys({"ab.. cd", kCtrlLeft, kCtrlLeft, "X"}), "Xb.. cd", 0},
    {"Ctrl-Right to the next word", Keys({"ab.. cd", kHome, kCtrlRight, "X"}), "ab.. Xd", 0},
    {"Ctrl-Right from the last word", Keys({"ab cd", kHome, kCtrlRight, kCtrlRight, "X"}), "ab cdX", 0},
    {"Ctrl-End deletes to the end", Keys({"abcdef", kHome, kRight, kRight, kCtrlEnd}), "ab", 0},
    {"Esc deletes the line", Keys({"abc", kEsc, "d"}), "d", 0},
    {"Backspace", Keys({"abc", kBackspace}), "ab", 0},
    {"Backspace mid-line", Keys({"abc", kLeft, kBackspace}), "ac", 0},
    {"Backspace at the start deletes the first character", Keys({"abc", kHome, kBackspace}), "bc", 0},
    {"Backspace on an empty line", Keys({kBackspace, "a"}), "a", 0},
    {"Del", Keys({"abc", kHome, kDel}), "bc", 0},
    {"Del at the end", Keys({"abc", kDel}), "abc", 0},
    {"Tab to the next multiple of 8", Keys({"ab", kTab, "c"}), "ab      c", 0},
    {"Tab at a multiple of 8", Keys({"12345678", kTab, "c"}), "12345678        c", 0},
    {"Ctrl-] is Left", Keys({"abc", Ctrl(']'), "X"}), "abX", 0},
    {"Ctrl-\\ is Right", Keys({"a", Ctrl('\\'), "b"}), "a b", 0},
    {"Ctrl-K is Home", Keys({"abc", Ctrl('K'), "X"}), "Xbc", 0},
    {"Ctrl-N is End", Keys({"abc", kHome, Ctrl('N'), "X"}), "abcX", 0},
    {"Ctrl-B is Ctrl-Left", Keys({"12 34", Ctrl('B'), "X"}), "12 X4", 0},
    {"Ctrl-F is Ctrl-Right", Keys({"ab.. cd", kHome, Ctrl('F'), "X"}), "ab.. Xd", 0},
    {"Ctrl-E is Ctrl-End", Keys({"abcdef", kHome, kRight, kRight, Ctrl('E')}), "ab", 0},
    {"Ctrl-U is Esc", Keys({"abc", Ctrl('U'), "d"}), "d", 0},
    {"Ctrl-H is Backspace", Keys({"abc", Ctrl('H')}), "ab", 0},
    {"Ctrl-I is Tab", Keys({"ab", Ctrl('I'), "c"}), "ab      c", 0},
    {"typed control characters",
     Keys({Ctrl('A'), Ctrl('D'), Ctrl('O'), Ctrl('P'), Ctrl('Q'), Ctrl('S'), Ctrl('V'), Ctrl('W'), Ctrl('X'), Ctrl('Y'),
           Ctrl('Z')}),
     "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a", 0},
    {"characters beyond ASCII", Keys({PcKey{0x82, 0}, PcKey{0xFF, 0}}), "\x82\xff", 0},
    {"FDh and a lone E0h are dropped", Keys({"a", PcKey{0xFD, 0}, PcKey{0xE0, 0}, "b"}), "ab", 0},
    {"keys that ring the bell",
     Keys({"ab",    kUp,       kDown,     kCtrlHome, kCtrlPgDn,  Ctrl('G'), Ctrl('L'), Ctrl('^'),  Ctrl('_'),
           kPgUp,   kPgDn,     kCtrlPgUp, kShiftTab, kCtrlPrtSc, kCtrl2,    kAlt1,     kAltEquals, kShiftF1,
           kAltF10, kShiftF11, kAltF12,   kAltQ,     kAltL,      kAltM,     "c"}),
     "abc", 23},
    {"keys that do nothing", Keys({"ab", kF1, kF10, kF11, kF12, PcKey{0, 0x01}, "c"}), "abc", 0},
    {"the bell keeps insert", Keys({"abc", kHome, kIns, kUp, "X"}), "Xabc", 1},
};

// A new Editing for each case keeps text, insert mode and bell count from leaking into the next
// one.
TEST(EditLine, KeyTable) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.what);
    Editing editing;
    editing.Prompt();
    editing.Press(c.keys);
    editing.machine.Press(kEnter);
    EXPECT_EQ(editing.Run(), std::nullopt);
    EXPECT_EQ(editing.line, c.line);
    EXPECT_EQ(editing.machine.screen.Bells(), c.bells);
    // No key may be left over: the editor has to read up to the Enter and not return before it.
    EXPECT_EQ(editing.machine.keyboard.KeysLeft(), 0u);
  }
}

TEST(EditLine, ShowsTheCursorInTheModesShapeWhileWaiting) {
  Editing editing;
  editing.Prompt();
  editing.RecordWaits();
  editing.Press(Keys({"ab", kIns, "c", kLeft, kEnter}));
  ASSERT_EQ(editing.Run(), std::nullopt);
  ASSERT_EQ(editing.waits.size(), 6u);
  // One entry per key, taken before that key acts. The empty line is at column 3, a and b move it
  // to 4 and 5, Ins changes only the shape, the inserted c gives 6, and Left goes back to 5 and
  // also switches insert off.
  const int columns[] = {3, 4, 5, 5, 6, 5};
  const CursorShape shapes[] = {CursorShape::kOverwrite, CursorShape::kOverwrite, CursorShape::kOverwrite,
                                CursorShape::kInsert,    CursorShape::kInsert,    CursorShape::kOverwrite};
  for (std::size_t i = 0; i < editing.waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(editing.waits[i].row, 5);
    EXPECT_EQ(editing.waits[i].column, columns[i]);
    EXPECT_EQ(editing.waits[i].shape, shapes[i]);
  }
  // The cursor is hidden again after the wait for Enter, so it does not stay visible once the line
  // is returned.
  EXPECT_EQ(editing.machine.screen.Shape(), CursorShape::kHidden);
}

TEST(EditLine, RewritesFromTheChangeAndBlanksWhatALongerLineLeft) {
  Editing editing;
  editing.Prompt();
  // Two Lefts put the cursor at index 4 and Backspace removes the d at index 3. Redraw then writes
  // from index 3 up to the old length of 6: "e", "f" and one space over the former f.
  editing.Press(Keys({"abcdef", kLeft, kLeft, kBackspace}));
  editing.machine.Press(kEnter);
  ASSERT_EQ(editing.Run(), std::nullopt);
  EXPECT_EQ(editing.line, "abcef");
  EXPECT_EQ(editing.machine.Text(5), "? abcef ");

  Editing erased;
  erased.Prompt();
  // The cursor is at index 1, so five characters go and five spaces are written over them.
  erased.Press(Keys({"abcdef", kHome, kRight, kCtrlEnd, kEnter}));
  ASSERT_EQ(erased.Run(), std::nullopt);
  EXPECT_EQ(erased.machine.Text(5), "? a     ");
}

TEST(EditLine, TypedAheadKeysMakeTheStartOfTheLine) {
  Editing editing;
  editing.Prompt();
  // All three keys are waiting from the start, so the loop never gets to its idle branch. The
  // pending "42" enters the line only because Enter puts pending characters in before it acts.
  editing.machine.TypeAhead("42\r");
  ASSERT_EQ(editing.Run(), std::nullopt);
  EXPECT_EQ(editing.line, "42");
  EXPECT_EQ(editing.machine.keyboard.Waits(), 0);
  EXPECT_EQ(editing.machine.Text(5), "? 42");
}

TEST(EditLine, RefusesALineLongerThan255) {
  Editing editing;
  editing.Prompt();
  // Goes in as fifteen groups of 16 and one of 15, which fills the line exactly. The y would make
  // it 256 and is refused with the bell, so Backspace removes an x and 254 remain.
  editing.machine.TypeAhead(std::string(255, 'x'));
  editing.Press(Keys({"y", kBackspace, kEnter}));
  ASSERT_EQ(editing.Run(), std::nullopt);
  EXPECT_EQ(editing.line, std::string(254, 'x'));
  EXPECT_EQ(editing.machine.screen.Bells(), 1);
}

// Characters typed while more keys wait go in by sixteen; a group that does
// not fit is refused whole, the next one may still fit.
TEST(EditLine, RefusesAGroupOfTypedAheadCharactersAsAWhole) {
  // The a is pressed, not typed ahead, so that the editor first goes idle and puts in the last
  // x's; otherwise a would join their group. Then a to p form a group of 16, and 250 + 16 = 266 is
  // refused with one bell. The remaining q to t make 254 and fit.
  Editing editing;
  editing.Prompt();
  editing.machine.TypeAhead(std::string(250, 'x'));
  editing.machine.Press(PcKey{'a', 0});
  editing.machine.TypeAhead("bcdefghijklmnopqrst");
  editing.machine.Press(kEnter);
  ASSERT_EQ(editing.Run(), std::nullopt);
  EXPECT_EQ(editing.line, std::string(250, 'x') + "qrst");
  EXPECT_EQ(editing.machine.screen.Bells(), 1);

  // Five characters bring the line to exactly 255, the longest length accepted.
  Editing fits;
  fits.Prompt();
  fits.machine.TypeAhead(std::string(250, 'x'));
  fits.machine.Press(PcKey{'a', 0});
  fits.machine.TypeAhead("bcde");
  fits.machine.Press(kEnter);
  ASSERT_EQ(fits.Run(), std::nullopt);
  EXPECT_EQ(fits.line, std::string(250, 'x') + "abcde");
  EXPECT_EQ(fits.machine.screen.Bells(), 0);
}

// A 20-column screen: the line wraps after column 20 and the cursor moves
// back over the row's end.
TEST(EditLine, WrapsAcrossRows) {
  // The prompt takes two columns, so a to r fill row 3 and s to y go to row 4. The cursor at index
  // 25 is at offset 27, which is row 4, column 8.
  Editing editing(20, 10, 3);
  editing.Prompt();
  editing.RecordWaits();
  editing.machine.TypeAhead("abcdefghijklmnopqrstuvwxy");  // 25 characters
  editing.Press(Keys({kHome, kEnd}));
  for (int i = 0; i < 8; ++i) editing.machine.Press(kLeft);
  editing.Press(Keys({"*", kEnter}));
  ASSERT_EQ(editing.Run(), std::nullopt);
  EXPECT_EQ(editing.line, "abcdefghijklmnopq*stuvwxy");
  EXPECT_EQ(editing.machine.Text(3), "? abcdefghijklmnopq*");
  EXPECT_EQ(editing.machine.Text(4), "stuvwxy");
  // Ten movement keys, the star and Enter make 12 waits; the typed-ahead characters cause none.
  // Entry 9 is index 18, offset 20, the first column of row 4; entry 10 is index 17, offset 19,
  // the last column of row 3, where the star replaces the r.
  ASSERT_EQ(editing.waits.size(), 12u);
  EXPECT_EQ(editing.waits[0].row, 4);  // after the typed-ahead characters
  EXPECT_EQ(editing.waits[0].column, 8);
  EXPECT_EQ(editing.waits[1].row, 3);  // Home
  EXPECT_EQ(editing.waits[1].column, 3);
  EXPECT_EQ(editing.waits[9].row, 4);  // seven to the left of the end
  EXPECT_EQ(editing.waits[9].column, 1);
  EXPECT_EQ(editing.waits[10].row, 3);  // and one more
  EXPECT_EQ(editing.waits[10].column, 20);
}

// "? " ending in the last column leaves the row full: the line begins on the
// next row.
TEST(EditLine, LineAfterAFullRowBeginsOnTheNextRow) {
  Editing editing(20, 10, 3);
  editing.machine.Start();
  // 18 dashes and the prompt make 20 characters. The line's start offset is then the full width,
  // so index 0 falls at 20 / 20 = 1 row further down, in column 1.
  for (int i = 0; i < 18; ++i) editing.machine.console().WriteChar('-');
  editing.machine.console().WriteChar('?');
  editing.machine.console().WriteChar(' ');
  editing.RecordWaits();
  editing.Press(Keys({"ab", kHome, kEnter}));
  ASSERT_EQ(editing.Run(), std::nullopt);
  EXPECT_EQ(editing.machine.Text(3), std::string(18, '-') + "? ");
  EXPECT_EQ(editing.machine.Text(4), "ab");
  ASSERT_EQ(editing.waits.size(), 4u);
  EXPECT_EQ(editing.waits[0].row, 4);
  EXPECT_EQ(editing.waits[0].column, 1);
  EXPECT_EQ(editing.waits[3].row, 4);  // Home
  EXPECT_EQ(editing.waits[3].column, 1);
}

// The line end that follows a line goes from the row the cursor stood on
// when Enter was pressed.
TEST(EditLine, LineEndFollowsFromTheCursorsRowAtEnter) {
  struct Case {
    const char* what;
    Script keys;
    int row_after_line_end;
  };
  // The line starts on row 3. 25 characters leave the cursor on row 4, and Home takes it back to
  // row 3. With 18 characters the index is just past the full row, which counts as row 4, column
  // 1, so the line end leads to row 5.
  const Case cases[] = {
      {"at the end of a wrapped line", Keys({"abcdefghijklmnopqrstuvwxy", kEnter}), 5},
      {"on the first row of a wrapped line", Keys({"abcdefghijklmnopqrstuvwxy", kHome, kEnter}), 4},
      {"just past a full row", Keys({"abcdefghijklmnopqr", kEnter}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Editing editing(20, 10, 3);
    editing.Prompt();
    editing.Press(c.keys);
    ASSERT_EQ(editing.Run(), std::nullopt);
    // EditLine returns without writing the line end; this stands in for the caller that does.
    editing.machine.console().WriteChar(13);
    EXPECT_EQ(editing.machine.console().State().CursorRow, c.row_after_line_end);
    EXPECT_EQ(editing.machine.console().State().CursorColumn, 1);
  }
}

// On the region's bottom row the wrap scrolls the region; the bottom row of
// the screen stays as it was.
TEST(EditLine, WrapOnTheBottomRowScrollsTheLineUp) {
  // With 6 rows the scrolling region ends at row 5. Writing s and t wraps past it, the region
  // scrolls, and Redraw must lower the line's start row from 5 to 4; otherwise Home would go to
  // the wrong row.
  Editing editing(20, 6, 5);
  editing.Prompt();
  editing.RecordWaits();
  editing.machine.TypeAhead("abcdefghijklmnopqrst");  // 20: two onto the next row
  editing.Press(Keys({kHome, kBackspace, kEnd, kEnter}));
  ASSERT_EQ(editing.Run(), std::nullopt);
  EXPECT_EQ(editing.line, "bcdefghijklmnopqrst");
  // Backspace at the start removes the a, and the whole line moves one place left across the row
  // border: s now ends row 4 and only t is left on row 5.
  EXPECT_EQ(editing.machine.Text(4), "? bcdefghijklmnopqrs");
  EXPECT_EQ(editing.machine.Text(5), "t" + std::string(19, ' '));  // the scroll blanked the row
  EXPECT_EQ(editing.machine.Text(6), "");
  ASSERT_EQ(editing.waits.size(), 4u);
  EXPECT_EQ(editing.waits[0].row, 5);
  EXPECT_EQ(editing.waits[0].column, 3);
  EXPECT_EQ(editing.waits[1].row, 4);  // Home
  EXPECT_EQ(editing.waits[1].column, 3);
  EXPECT_EQ(editing.waits[3].row, 5);  // End
  EXPECT_EQ(editing.waits[3].column, 2);
}

TEST(EditLine, CursorJustPastTheBottomRowIsShownOnANewRow) {
  Editing editing(20, 6, 5);
  editing.Prompt();
  editing.RecordWaits();
  // Here no character is written past the row. The scroll comes from placing the cursor: index 18
  // would be on row 6, below the region, so Reach scrolls once and the cursor lands on row 5,
  // column 1.
  editing.machine.TypeAhead("abcdefghijklmnopqr");  // fills the row to its last column
  editing.machine.Press(kEnter);
  ASSERT_EQ(editing.Run(), std::nullopt);
  EXPECT_EQ(editing.machine.Text(4), "? abcdefghijklmnopqr");
  ASSERT_EQ(editing.waits.size(), 1u);
  EXPECT_EQ(editing.waits[0].row, 5);
  EXPECT_EQ(editing.waits[0].column, 1);
  EXPECT_EQ(editing.machine.Text(6), "");
}

// A line longer than the scrolling region: its start scrolls away, and the
// editor goes on editing it and showing what is left of it.
TEST(EditLine, LineLongerThanTheRegion) {
  // The region has three rows of 10 columns, but the prompt and 35 characters need 37 cells, so
  // the first row scrolls off and the line's start row becomes 0. Home then shows the cursor at
  // the region's top left, and the X changes index 0 in the buffer while the redraw begins at
  // index 10 - 2 = 8.
  Editing editing(10, 4, 3);
  editing.Prompt();
  std::string typed;
  for (int i = 0; i < 35; ++i) typed += static_cast<char>('a' + i % 26);
  editing.machine.TypeAhead(typed);
  editing.Press(Keys({kHome, "X", kEnd, kBackspace, kEnter}));
  ASSERT_EQ(editing.Run(), std::nullopt);
  // X replaces the first character and Backspace removes the last, leaving 34. With the prompt
  // that is 36 cells: the first 10 are off the screen and the last 6 stand on row 3.
  const std::string line = "X" + typed.substr(1, 33);
  EXPECT_EQ(editing.line, line);
  const std::string shown = "? " + line;
  EXPECT_EQ(editing.machine.Text(1), shown.substr(10, 10));
  EXPECT_EQ(editing.machine.Text(2), shown.substr(20, 10));
  EXPECT_EQ(editing.machine.Text(3), shown.substr(30) + "    ");
  EXPECT_EQ(editing.machine.Text(4), "");
}

TEST(EditLine, BreakEndsTheProgramAfterTheLine) {
  // The two keys take different ways to the same action: Ctrl-C is a character found in the
  // control table, Ctrl-Break is its own key.
  for (const PcKey key : {kCtrlC, platform::kCtrlBreakKey}) {
    SCOPED_TRACE(key.character);
    Editing editing;
    editing.Prompt();
    editing.Press(Keys({"123", kHome, kIns, key}));
    EXPECT_EQ(editing.Run(), kBreak);
    EXPECT_EQ(editing.machine.console().State().CursorRow, 5);
    // Home had put the cursor at column 3. Column 6, just after "123", shows that the break moves
    // it to the end of the line before the program ends.
    EXPECT_EQ(editing.machine.console().State().CursorColumn, 6);
    EXPECT_EQ(editing.machine.Text(5), "? 123");
  }
}

struct RedirectedCase {
  const char* what;
  std::string input;
  std::vector<std::string> lines;  // each read by one EditLine
};

TEST(EditLine, ReadsRedirectedInputByteByByte) {
  // Some literals are split because a hex escape takes in all hex digits that follow: unsplit,
  // "\x1b7" would be read as one number. In "12\r\r\n" the second carriage return ends an empty
  // line and the line feed belongs to it.
  const RedirectedCase cases[] = {
      {"carriage return", "42\r", {"42"}},
      {"line feed", "42\n", {"42"}},
      {"carriage return and line feed", "12\r\n34\r\n", {"12", "34"}},
      {"line feeds alone", "12\n\n7\n", {"12", "", "7"}},
      {"a line feed after a second carriage return", "12\r\r\n", {"12", ""}},
      {"control bytes through the key table",
       "4\b5\x1b"
       "7\x01\r",
       {"7\x01"}},
      {"DEL is a typed character", "\x7f\r", {"\x7f"}},
      {"FDh is dropped",
       "4\xfd"
       "2\r",
       {"42"}},
  };
  for (const RedirectedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Editing editing;
    editing.machine.streams.input_is_console = false;
    editing.machine.streams.input = c.input;
    editing.Prompt();
    // The lines are read by the same editor, because it must remember a carriage return between
    // calls: the line feed after "12\r" is only read, and skipped, by the second call.
    for (const std::string& expected : c.lines) {
      ASSERT_EQ(editing.Run(), std::nullopt);
      EXPECT_EQ(editing.line, expected);
    }
    EXPECT_EQ(editing.machine.keyboard.Waits(), 0);
  }
}

TEST(EditLine, RedirectedInputEndingBeforeTheLineEndIsInputPastEndOfFile) {
  for (const std::string input : {"42", ""}) {
    SCOPED_TRACE(input);
    Editing editing;
    editing.machine.streams.input_is_console = false;
    editing.machine.streams.input = input;
    editing.Prompt();
    EXPECT_EQ(editing.Run(), 62);
    // The cursor is moved to the end of what was read before the error is raised: column 5 for
    // "42", column 3 for no input at all.
    EXPECT_EQ(static_cast<std::size_t>(editing.machine.console().State().CursorColumn), 3 + input.size());
  }
}

TEST(EditLine, RedirectedCtrlCBreaks) {
  Editing editing;
  editing.machine.streams.input_is_console = false;
  // Byte 3 acts at once through the control table, so the break comes before the end of the input
  // could raise error 62.
  editing.machine.streams.input = "1\x03";
  editing.Prompt();
  EXPECT_EQ(editing.Run(), kBreak);
}

// With the output redirected, the echo goes to the screen and the finished
// line to the output; with the input redirected as well, nowhere but there.
TEST(EditLine, RedirectedOutputGetsTheFinishedLine) {
  Editing keyboard;
  keyboard.machine.streams.output_is_console = false;
  keyboard.Prompt();
  keyboard.Press(Keys({"4x", kBackspace, "2", kEnter}));
  ASSERT_EQ(keyboard.Run(), std::nullopt);
  // The output gets the prompt and the finished text, with neither the x that was erased nor a
  // line end. The screen shows only the echo, which starts in column 1 because the prompt never
  // went there.
  EXPECT_EQ(keyboard.machine.streams.output, "? 42");
  EXPECT_EQ(keyboard.machine.Text(5), "42");
  EXPECT_EQ(keyboard.machine.console().State().CursorRow, 6);  // the screen's own line end
  EXPECT_EQ(keyboard.machine.console().State().CursorColumn, 1);

  Editing both;
  both.machine.streams.output_is_console = false;
  both.machine.streams.input_is_console = false;
  both.machine.streams.input = "4x\b2\r";
  both.Prompt();
  ASSERT_EQ(both.Run(), std::nullopt);
  EXPECT_EQ(both.line, "42");
  EXPECT_EQ(both.machine.streams.output, "? 42");
  // With both streams redirected the echo is off, so editing still works on the buffer but the
  // screen must be left untouched.
  EXPECT_FALSE(both.machine.screen.TakenOver());
}

}  // namespace
}  // namespace tarvol
