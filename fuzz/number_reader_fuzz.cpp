// Fuzz target: the number reader takes any bytes without a fault, never moves
// past the end of its text, and reads the same item the same way into every
// destination.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/number_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto item = tarvol::ReadNumber(text, 0);
  const auto single = tarvol::ReadSingle(text, 0);
  const auto whole = tarvol::ReadWhole(text, 0);
  if (item.next > text.size() || single.next != item.next || whole.next != item.next) std::abort();
  if (item.error == 0) {
    if (std::isnan(item.value.value) || std::isinf(item.value.value)) std::abort();
    if (single.error == 0 && static_cast<float>(item.value.value) != single.value) std::abort();
  } else if (single.error != item.error || whole.error != item.error) {
    std::abort();
  }
  return 0;
}
