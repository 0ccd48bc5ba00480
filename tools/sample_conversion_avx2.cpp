// The sample conversion sixteen samples at a time, this file compiled for
// AVX2 (the build adds the instructions to this file alone; To16Bit runs it
// only where the processor has them).

#include "tools/sample_conversion.h"

#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "the wide sample conversion is built for AVX2"
#endif

#include <immintrin.h>

namespace tarvol::tools::sample_conversion_detail {

void To16BitAvx2(const float* in, short* out, std::size_t n) {
  const __m256 scale = _mm256_set1_ps(32767.0f);
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i low = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + k), scale));
    const __m256i high = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + k + 8), scale));
    // The pack works within 128-bit lanes; the permute puts them in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), packed);
  }
  // The last few by the portable kernel, built with the build's own
  // instructions.
  To16BitPortable(in + k, out + k, n - k);
}

}  // namespace tarvol::tools::sample_conversion_detail
#endif
