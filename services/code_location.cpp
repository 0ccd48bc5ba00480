#include "services/code_location.h"

// The linker's symbol for the first byte of the loaded program image; with a
// position-independent executable it moves with the load base.
extern "C" const char __executable_start;

namespace tarvol {

std::uint32_t CodeOffset(const void* return_address) {
  const auto address = reinterpret_cast<std::uintptr_t>(return_address);
  const auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
  return static_cast<std::uint32_t>(address - base);
}

}  // namespace tarvol
