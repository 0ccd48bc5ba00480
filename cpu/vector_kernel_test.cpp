/*
 * Checks that Choose picks the widest kernel that both the processor and the current limit allow,
 * with kernels whose return values tell which one was picked. The limit is one process-wide value,
 * so the tests lower it only through a scoped KernelLimit.
 */
#include "cpu/vector_kernel.h"

#include <gtest/gtest.h>

namespace tarvol::cpu {
namespace {

int Portable() { return 0; }
int Avx2() { return 2; }
int Avx512() { return 512; }

constexpr Kernel<int (*)()> kKernels[] = {
    {InstructionSet::kAvx512, Avx512},
    {InstructionSet::kAvx2, Avx2},
    {InstructionSet::kPortable, Portable},
};

// Works out the answer from ProcessorRuns, without Choose or the ceiling: with AVX2 but no
// AVX-512, a limit of kAvx512 gives 2.
int ExpectedAt(InstructionSet limit) {
  if (limit >= InstructionSet::kAvx512 && ProcessorRuns(InstructionSet::kAvx512)) return 512;
  if (limit >= InstructionSet::kAvx2 && ProcessorRuns(InstructionSet::kAvx2)) return 2;
  return 0;
}

TEST(VectorKernel, TheBestKernelTheProcessorRunsWithinTheLimit) {
  const std::vector<InstructionSet> runnable = RunnableInstructionSets();
  ASSERT_FALSE(runnable.empty());
  EXPECT_EQ(runnable.front(), InstructionSet::kPortable);
  // Each set includes the ones before it.
  for (std::size_t i = 0; i < runnable.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(runnable[i]), i);
  // No limit is held here yet, so the widest runnable set decides.
  EXPECT_EQ(Choose(kKernels)(), ExpectedAt(runnable.back()));
  for (InstructionSet limit : {InstructionSet::kPortable, InstructionSet::kAvx2, InstructionSet::kAvx512}) {
    // Destroyed at the end of each pass, which restores the ceiling before the next limit is set.
    const KernelLimit held(limit);
    EXPECT_EQ(Choose(kKernels)(), ExpectedAt(limit)) << NameOf(limit);
    EXPECT_EQ(KernelRuns(InstructionSet::kAvx2),
              limit >= InstructionSet::kAvx2 && ProcessorRuns(InstructionSet::kAvx2));
  }
  // The limit is given back.
  EXPECT_EQ(Choose(kKernels)(), ExpectedAt(runnable.back()));
}

TEST(VectorKernel, APortableKernelRunsWhateverTheLimit) {
  constexpr Kernel<int (*)()> kOnlyPortable[] = {{InstructionSet::kPortable, Portable}};
  const KernelLimit held(InstructionSet::kPortable);
  EXPECT_EQ(Choose(kOnlyPortable)(), 0);
  // The limit rules out both wider entries, even where the processor runs them.
  EXPECT_EQ(Choose(kKernels)(), 0);
}

}  // namespace
}  // namespace tarvol::cpu
