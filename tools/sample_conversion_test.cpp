#include "tools/sample_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/vector_kernel.h"

namespace tarvol::tools {
namespace {

// Samples and the 16-bit values they become: nearest, ties to even, held
// inside the range.
struct Conversion {
  float sample;
  short value;
};
// (Each x / 32767.0f below scales back to x exactly.)
constexpr Conversion kConversions[] = {
    {0.0f, 0},
    {1.0f, 32767},
    {-1.0f, -32767},
    {0.5f, 16384},  // 16383.5: ties go to the even value
    {-0.5f, -16384},
    {1.5f / 32767.0f, 2},
    {2.5f / 32767.0f, 2},
    {3.5f / 32767.0f, 4},
    {-2.5f / 32767.0f, -2},
    {-0.5f / 32767.0f, 0},
    {0.25f / 32767.0f, 0},
    {0.75f / 32767.0f, 1},
    {1.2f, 32767},  // past full scale: held
    {-1.2f, -32768},
    {-1.00002f, -32768},  // -32767.66
};

short Expected(float sample) {
  for (const Conversion& conversion : kConversions) {
    if (conversion.sample == sample) return conversion.value;
  }
  ADD_FAILURE() << sample;
  return 0;
}

TEST(To16Bit, EveryKernelGivesTheSameValuesAtEveryLength) {
  // The table repeated into blocks of every length up to three of the widest
  // kernel's strides, from every offset: each kernel's body and its tail.
  for (cpu::InstructionSet set : cpu::RunnableInstructionSets()) {
    const cpu::KernelLimit held(set);
    for (std::size_t n = 0; n <= 48; ++n) {
      for (std::size_t offset = 0; offset < std::size(kConversions); ++offset) {
        std::vector<float> samples(n);
        for (std::size_t k = 0; k < n; ++k) samples[k] = kConversions[(k + offset) % std::size(kConversions)].sample;
        std::vector<short> values(n + 1, 12345);
        To16Bit(samples.data(), values.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
          ASSERT_EQ(values[k], Expected(samples[k])) << cpu::NameOf(set) << " n " << n << " at " << k;
        }
        EXPECT_EQ(values[n], 12345) << "written past the end: " << cpu::NameOf(set) << " n " << n;
      }
    }
  }
}

}  // namespace
}  // namespace tarvol::tools
