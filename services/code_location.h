#pragma once
// Where a failing service was called from: the offset of the call's return
// address from the program's load base, so that addr2line finds the line.

#include <cstdint>

namespace tarvol {

std::uint32_t CodeOffset(const void* return_address);

}  // namespace tarvol
