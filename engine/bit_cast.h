#pragma once
// BitCast: the object representation of `from` read as a `To`, as
// std::bit_cast gives it. A standard library without std::bit_cast (the
// browser build's) gets the compiler's built-in, which is what std::bit_cast
// is made of: the same bits either way.

#include <bit>
#include <type_traits>

namespace tarvol {

template <typename To, typename From>
constexpr To BitCast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "BitCast needs types of one size");
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
#if defined(__cpp_lib_bit_cast)
  return std::bit_cast<To>(from);
#else
  return __builtin_bit_cast(To, from);
#endif
}

}  // namespace tarvol
