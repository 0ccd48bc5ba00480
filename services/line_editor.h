#pragma once
// The line editor: reads one line of up to 255 characters for the seed
// prompt, shown on the screen as it is typed, with an overwrite and an insert
// mode, cursor movement by character and by word, deletion keys, a bell for
// refused keys, and a break that ends the program.
//
// Typed characters are collected while more keys are waiting, up to 16 at a
// time, and put into the line as one group (which the 255-character limit
// refuses as a whole), so that fast typing rewrites the line less often.

#include <string>

namespace tarvol {

class Console;
class KeyPoll;

class LineEditor {
 public:
  LineEditor(Console& console, KeyPoll& keys);

  // Reads one line from the console's cursor on and returns it when Enter is
  // pressed, without the line end, which the caller writes next from the row
  // on which the cursor stood at the Enter.
  //
  // Ctrl-C and Ctrl-Break end the program (BreakProgram) with the cursor
  // after the line. With the input redirected the line is read from it byte
  // by byte, each byte handled as the key of its code; a carriage return or
  // a line feed ends the line (a line feed right after a carriage return
  // belongs to that line end), and an input that ends before either raises
  // error 62, "Input past end of file".
  std::string EditLine();

 private:
  Console& console_;
  KeyPoll& keys_;
  bool after_carriage_return_ = false;  // the last byte read from the redirected input was 13
};

}  // namespace tarvol
