#include "services/whole_number.h"

#include "engine/number_reader.h"

namespace tarvol {

WholeNumberLine ParseWholeNumber(std::string_view line) {
  const NumberRead<Whole> read = ReadWhole(line, 0);
  if (read.error != 0) return {false, 0, read.error};
  // The reader skipped the blanks after the number: anything left (a second
  // number, a comma, letters) makes the line no song number.
  if (read.next < line.size()) return {false, 0, 0};
  return {true, read.value, 0};
}

}  // namespace tarvol
