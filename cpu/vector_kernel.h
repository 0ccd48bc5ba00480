#pragma once
// The one way a vector kernel is chosen. A function with kernels built for
// wider instruction sets lists them best first, each with the instruction
// set it needs, the last one portable (the build's own instructions, which
// every machine it runs on has); a call runs the first one this processor
// runs. Every kernel gives the same results as the portable one: a choice
// changes the speed, never the output.
//
// Chosen by a plain test of the processor at the call, never by a resolver
// run while the program loads, so the sanitizers see every kernel; and a
// test or a benchmark may hold the choice down to a narrower set
// (LimitKernels), so that each kernel the machine runs is held equal to the
// portable one on it.
//
// Pure standard C++ and the compiler's processor test: the engine, the
// platform and the tools all choose through it.

#include <atomic>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tarvol::cpu {

// The instruction sets a kernel is built for, each one including those
// before it.
enum class InstructionSet {
  kPortable,  // the build's own: whatever the target always has (SSE2 on x86-64, NEON on 64-bit Arm)
  kAvx2,      // x86-64 with AVX2 (256-bit vectors)
  kAvx512,    // x86-64 with AVX-512 F, BW, DQ and VL (512-bit vectors)
};

constexpr std::string_view NameOf(InstructionSet set) {
  switch (set) {
    case InstructionSet::kPortable: return "portable";
    case InstructionSet::kAvx2: return "avx2";
    case InstructionSet::kAvx512: return "avx512";
  }
  return "?";
}

// Whether this processor runs code built for `set`, the operating system
// keeping its registers across switches (the compiler's test asks both).
inline bool ProcessorRuns(InstructionSet set) {
  if (set == InstructionSet::kPortable) return true;
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // safe to call at any time, also before constructors run
  if (set == InstructionSet::kAvx2) return __builtin_cpu_supports("avx2");
  if (set == InstructionSet::kAvx512) {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }
#endif
  return false;
}

namespace vector_kernel_detail {
// The widest set a kernel may be chosen for (LimitKernels); the widest of
// all until a test or a benchmark says otherwise.
inline std::atomic<InstructionSet>& Ceiling() {
  static std::atomic<InstructionSet> ceiling{InstructionSet::kAvx512};
  return ceiling;
}
}  // namespace vector_kernel_detail

// Whether a kernel built for `set` may run: the processor runs it and
// nothing holds the choice below it.
inline bool KernelRuns(InstructionSet set) {
  return set <= vector_kernel_detail::Ceiling().load(std::memory_order_relaxed) && ProcessorRuns(set);
}

// Holds every choice made from now on to `set` and narrower, on every
// thread, and returns the limit it replaces. For tests and benchmarks, which
// run each kernel the machine has in turn (RunnableInstructionSets).
inline InstructionSet LimitKernels(InstructionSet set) { return vector_kernel_detail::Ceiling().exchange(set); }

// LimitKernels for a scope: the limit before it comes back at its end.
class KernelLimit {
 public:
  explicit KernelLimit(InstructionSet set) : before_(LimitKernels(set)) {}
  ~KernelLimit() { LimitKernels(before_); }
  KernelLimit(const KernelLimit&) = delete;
  KernelLimit& operator=(const KernelLimit&) = delete;

 private:
  InstructionSet before_;
};

// The instruction sets this processor runs, narrowest first: those whose
// kernels a test must hold equal to the portable one.
inline std::vector<InstructionSet> RunnableInstructionSets() {
  std::vector<InstructionSet> sets;
  for (InstructionSet set : {InstructionSet::kPortable, InstructionSet::kAvx2, InstructionSet::kAvx512}) {
    if (ProcessorRuns(set)) sets.push_back(set);
  }
  return sets;
}

// One build of a kernel: the instruction set it needs and its entry, a
// function pointer or a member function pointer.
template <typename Entry>
struct Kernel {
  InstructionSet needs;
  Entry entry;
};

// The entry of the first of `kernels` (best first, the last one portable)
// that may run here.
template <typename Entry, std::size_t kCount>
Entry Choose(const Kernel<Entry> (&kernels)[kCount]) {
  for (const Kernel<Entry>& kernel : kernels) {
    if (KernelRuns(kernel.needs)) return kernel.entry;
  }
  return kernels[kCount - 1].entry;
}

}  // namespace tarvol::cpu
