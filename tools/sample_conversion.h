#pragma once
// Samples of full scale 1 to 16-bit values, as sound files take them.

#include <cstddef>

namespace tarvol::tools {

// 1 becomes 32767: to the nearest, ties to even, held inside the 16-bit
// range (the tone level never comes near it).
void To16Bit(const float* in, short* out, std::size_t n);

namespace sample_conversion_detail {

// The kernels To16Bit chooses from; each gives the same values. The portable
// one also does the AVX2 one's last few samples.
void To16BitPortable(const float* in, short* out, std::size_t n);
void To16BitAvx2(const float* in, short* out, std::size_t n);  // x86-64 alone

}  // namespace sample_conversion_detail

}  // namespace tarvol::tools
