#include "services/code_location.h"

#if defined(__EMSCRIPTEN__)
// WebAssembly code has an address space of its own: a return address is
// already the offset into the module's code.
namespace {
constexpr std::uintptr_t kCodeBase = 0;
}
#else
// The linker's symbol for the first byte of the loaded program image; with a
// position-independent executable it moves with the load base.
extern "C" const char __executable_start;
#endif

namespace tarvol {

std::uint32_t CodeOffset(const void* return_address) {
  const auto address = reinterpret_cast<std::uintptr_t>(return_address);
#if defined(__EMSCRIPTEN__)
  const auto base = kCodeBase;
#else
  const auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
#endif
  return static_cast<std::uint32_t>(address - base);
}

}  // namespace tarvol
