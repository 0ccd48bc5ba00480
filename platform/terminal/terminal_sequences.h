#pragma once
// The ECMA-48 / xterm control sequences with which the console drives a
// terminal, shared by every screen that is one: the Linux terminal and the
// terminal emulator on a web page get the same bytes.
//
//   ESC [ 6 n              ask where the cursor stands; the answer is
//                          ESC [ row ; column R
//   ESC [ ? 2 5 l / h      hide / show the cursor
//   ESC [ ? 7 l / h        autowrap off (the console wraps by itself) / on
//   ESC [ top ; bottom r   scrolling region; it homes the cursor
//   ESC [ r                the whole display scrolls again; homes the cursor
//   ESC [ row ; column H   cursor to (row, column)
//   ESC 7 / ESC 8          save / restore the cursor (around a region set
//                          that must not move it)
//   ESC [ 2 K              blank the cursor's row
//   ESC [ 0 m              the terminal's own colours for every cell written
//   ESC [ 3 q / 1 q / 0 q  cursor shape: underline, block, the terminal's own
//   ESC [ ? 2 c / 4 c / 0 c  the same on the Linux console: underline, lower
//                          half, its default
//   ESC [ ? 1 0 3 6 s / h / r  xterm only: save its Alt mode, have Alt sent
//                          as an ESC prefix (instead of setting the eighth
//                          bit, which is indistinguishable from a typed
//                          accented letter), and put the saved mode back
//   CR, LF, BEL            column 1; down one row (scrolling the region on
//                          its bottom row); the bell

#include <string>
#include <string_view>

namespace tarvol::platform {

inline constexpr std::string_view kAskCursor = "\x1b[6n";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kAutowrapOff = "\x1b[?7l";
inline constexpr std::string_view kAutowrapOn = "\x1b[?7h";
inline constexpr std::string_view kWholeDisplayScrolls = "\x1b[r";
inline constexpr std::string_view kEraseRow = "\x1b[2K";
inline constexpr std::string_view kPlainColours = "\x1b[0m";
inline constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
inline constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";
inline constexpr std::string_view kUnderlineCursor = "\x1b[3 q";
inline constexpr std::string_view kBlockCursor = "\x1b[1 q";
inline constexpr std::string_view kOwnCursor = "\x1b[0 q";
inline constexpr std::string_view kLinuxUnderlineCursor = "\x1b[?2c";
inline constexpr std::string_view kLinuxLowerHalfCursor = "\x1b[?4c";
inline constexpr std::string_view kLinuxOwnCursor = "\x1b[?0c";
inline constexpr std::string_view kAltSendsEscape = "\x1b[?1036s\x1b[?1036h";
inline constexpr std::string_view kAltModeBack = "\x1b[?1036r";

// ESC [ row ; column H, appended to `text`.
inline void AppendCursorMove(std::string& text, int row, int column) {
  text += "\x1b[";
  text += std::to_string(row);
  text += ';';
  text += std::to_string(column);
  text += 'H';
}

// ESC [ top ; bottom r, appended to `text`.
inline void AppendScrollRegion(std::string& text, int top, int bottom) {
  text += "\x1b[";
  text += std::to_string(top);
  text += ';';
  text += std::to_string(bottom);
  text += 'r';
}

}  // namespace tarvol::platform
