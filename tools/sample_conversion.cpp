#include "tools/sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

// The wide path is chosen by the processor at run time; a sanitizer build
// (TARVOL_NO_MULTIVERSIONING) keeps one body for every function, as the
// synthesis does.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TARVOL_NO_MULTIVERSIONING)
#define TARVOL_WIDE_CONVERSION 1
#endif

namespace tarvol::tools {

namespace {

// Many samples at a time where the processor has the instructions for it.
#if defined(TARVOL_WIDE_CONVERSION)
__attribute__((target("avx2"))) std::size_t To16BitWide(const float* in, short* out, std::size_t n) {
  const __m256 scale = _mm256_set1_ps(32767.0f);
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i low = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + k), scale));
    const __m256i high = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + k + 8), scale));
    // The pack works within 128-bit lanes; the permute puts them in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), packed);
  }
  return k;
}
#endif

}  // namespace

void To16Bit(const float* in, short* out, std::size_t n) {
  std::size_t k = 0;
#if defined(TARVOL_WIDE_CONVERSION)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) k = To16BitWide(in, out, n);
#endif
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32767.0f);
  for (; k + 8 <= n; k += 8) {
    const __m128i low = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + k), scale));
    const __m128i high = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + k + 4), scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(low, high));
  }
#endif
  for (; k < n; ++k) {
    out[k] = static_cast<short>(std::clamp(std::nearbyint(in[k] * 32767.0f), -32768.0f, 32767.0f));
  }
}

}  // namespace tarvol::tools
