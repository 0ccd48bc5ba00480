#include "engine/melody.h"

#include "engine/number_reader.h"

namespace tarvol {

NoteReading ReadNoteText(std::string_view text) {
  NoteReading reading;
  std::size_t position = 0;
  // Eight items fill the scale; reading stops there, so the ninth is never read.
  for (int slot = 1; slot <= 8; ++slot) {
    const NumberRead<Single> item = ReadSingle(text, position);
    if (item.error != 0) return {item.error, {}};
    reading.notes[slot] = item.value;
    position = item.next;
    if (position < text.size()) {
      if (text[position] != ',') return {kSyntaxError, {}};
      ++position;
    }
  }
  return reading;
}

}  // namespace tarvol
