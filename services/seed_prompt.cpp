/*
 * Asks once, then reads and parses line after line until one is accepted, and seeds the generator
 * with its number. The loop has no limit on attempts; otherwise only an exception leaves it.
 */
#include "services/seed_prompt.h"

#include <cstdint>
#include <string_view>

#include "services/console.h"
#include "services/error_messages.h"
#include "services/line_editor.h"
#include "services/whole_number.h"

namespace tarvol {

namespace {

constexpr std::string_view kQuestion = "Random-number seed (-32768 to 32767)";
constexpr std::string_view kInputPrompt = "? ";
constexpr std::string_view kRejection = "Redo from start";
constexpr std::uint8_t kLineEnd = 13;

// Character by character, without the fit rule of PrintText.
void Write(Console& console, std::string_view text) {
  for (const char c : text) console.WriteChar(static_cast<std::uint8_t>(c));
}

}  // namespace

SeedPrompt::SeedPrompt(Console& console, LineEditor& editor, RandomGenerator& generator)
    : console_(console), editor_(editor), generator_(generator) {}

Whole SeedPrompt::PromptSeed() {
  Write(console_, kQuestion);
  for (;;) {
    Write(console_, kInputPrompt);
    const std::string line = editor_.EditLine();
    console_.WriteChar(kLineEnd);
    const WholeNumberLine number = ParseWholeNumber(line);
    if (number.accepted) {
      // Flushing comes first, so a flush that throws leaves the generator unseeded.
      console_.Flush();
      generator_.SeedGenerator(number.value);
      return number.value;
    }
    // A rejected line leaves the generator as it was and asks again, without
    // the question.
    if (number.error != 0) {
      // Either way one empty row appears: for "40000" this line end makes it and the next one ends
      // "Overflow"; for "seven", with error 0, the next one makes it.
      console_.WriteChar(kLineEnd);
      Write(console_, ErrorMessage(static_cast<ErrorCode>(number.error)));
    }
    console_.WriteChar(kLineEnd);
    Write(console_, kRejection);
    console_.WriteChar(kLineEnd);
  }
}

}  // namespace tarvol
