/*
 * Scales float samples by 32767 and narrows them to 16 bits, through a kernel that cpu::Choose
 * picks from those built for the platform.
 */
#include "tools/sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cpu/vector_kernel.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tarvol::tools {

namespace sample_conversion_detail {

void To16BitPortable(const float* in, short* out, std::size_t n) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32767.0f);
  // Whole groups of eight only, so nothing past n is read: of 19 samples, 16 go here and 3 to the
  // loop below.
  for (; k + 8 <= n; k += 8) {
    const __m128i low = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + k), scale));
    const __m128i high = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + k + 4), scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(low, high));
  }
#endif
  for (; k < n; ++k) {
    // Clamped before the cast, since converting an out-of-range float to short is undefined: 1.5
    // gives 49150, held at 32767.
    out[k] = static_cast<short>(std::clamp(std::nearbyint(in[k] * 32767.0f), -32768.0f, 32767.0f));
  }
}

}  // namespace sample_conversion_detail

void To16Bit(const float* in, short* out, std::size_t n) {
  using Entry = void (*)(const float*, short*, std::size_t);
  static constexpr cpu::Kernel<Entry> kKernels[] = {
#if defined(__x86_64__)
    {cpu::InstructionSet::kAvx2, sample_conversion_detail::To16BitAvx2},
#endif
    {cpu::InstructionSet::kPortable, sample_conversion_detail::To16BitPortable},
  };
  cpu::Choose(kKernels)(in, out, n);
}

}  // namespace tarvol::tools
