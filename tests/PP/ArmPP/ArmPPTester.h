#pragma once

// The frame every ARM primitive test builds on. A primitive family gets one
// tester deriving from ArmPPTester<Itself>: chained setters describe the case
// (the frame's own: seed, value range, thread count, CPU feature bits), and
// its Test() creates the primitive with a creation context carrying exactly
// those bits, runs it on guarded buffers and compares every output with the
// reference algorithm (DNN/Reference or CpuGemm) on the same data:
//
//   ArmCNNActivationTester().Activation(10).Rows(3).Inner(17).Threads(2).Test();
//   for (uint32_t f : test::FeatureSetsOf(CPUFeatureFP16)) tester.Features(f).Test();
//
// Forcing the bits reaches every path a primitive picks from mCpuFeatures on
// x86 (through KvNeon.h) and on the aarch64 leg under qemu -cpu max.
// A failure names the case (seed, threads, features), the element index,
// the reference value, the value got, the shape, layout and data kind.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "Support/KvTestFamily.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace test {

// "NEON+FP16+DOT" and the like.
inline std::string FeatureName(uint32_t bits) {
    static const struct {
        uint32_t bit;
        const char* name;
    } names[] = {{uarm::CPUFeatureNeon, "NEON"}, {uarm::CPUFeatureDotProd, "DOT"},
                 {uarm::CPUFeatureI8MM, "I8MM"}, {uarm::CPUFeatureFP16, "FP16"},
                 {uarm::CPUFeatureAMX, "AMX"},   {uarm::CPUFeatureAMXFamily462504D2, "AMX2"}};
    std::string s;
    for (const auto& n : names) {
        if (bits & n.bit) s += (s.empty() ? "" : "+") + std::string(n.name);
    }
    return s.empty() ? "none" : s;
}

// Bit-for-bit equality of two floats (NaNs of one pattern, +0 against -0).
inline bool SameBits(float x, float y) {
    uint32_t bx, by;
    std::memcpy(&bx, &x, 4);
    std::memcpy(&by, &y, 4);
    return bx == by;
}

// Every combination of the optional bits a family looks at, each with NEON
// (always set on a real device): FeatureSetsOf(FP16 | DOT) gives NEON,
// NEON+FP16, NEON+DOT, NEON+FP16+DOT. I8MM is only meaningful with DOT, as on
// the devices that have it.
inline std::vector<uint32_t> FeatureSetsOf(uint32_t optionalBits) {
    std::vector<uint32_t> sets;
    for (uint32_t subset = 0;; subset = (subset - optionalBits) & optionalBits) {
        const bool i8mmWithoutDot = (subset & uarm::CPUFeatureI8MM) && !(subset & uarm::CPUFeatureDotProd);
        if (!i8mmWithoutDot) sets.push_back(uarm::CPUFeatureNeon | subset);
        if (subset == optionalBits) break;
    }
    return sets;
}

// A creation and an execution context as a compiled kernel would hand them:
// the default configuration for `threads`, the feature bits replaced by
// `features`, and one scratch allocator per thread in each context.
// Whether this processor runs the half-precision kernels. Tests force the
// FP16 bit into their contexts: on the host the NEON header computes half
// arithmetic; a plain ARMv8.0-A core cannot, and those tests skip there.
inline bool ProcessorRunsFP16() {
#if defined(__aarch64__)
    return (uarm::GetCPUFeatures() & uarm::CPUFeatureFP16) != 0;
#else
    return true;
#endif
}

// Skips the running test where the processor has no half arithmetic.
#define KV_SKIP_WITHOUT_FP16()                                                                                         \
    do {                                                                                                               \
        if (!::kova::test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";      \
    } while (0)

// Whether this processor runs the dot-product and the int8 matrix-multiply
// kernels (the host's NEON header computes both; an ARMv8.0-A core such as
// cortex-a57 has neither, and those cases skip there). The library never
// detects i8mm itself, so the kernel tests ask the operating system.
inline bool ProcessorRunsDotProd() {
#if defined(__aarch64__) && defined(__linux__)
    return (getauxval(AT_HWCAP) & (1ul << 20)) != 0; // HWCAP_ASIMDDP
#elif defined(__aarch64__)
    return (uarm::GetCPUFeatures() & uarm::CPUFeatureDotProd) != 0;
#else
    return true;
#endif
}
inline bool ProcessorRunsI8MM() {
#if defined(__aarch64__) && defined(__linux__)
    return (getauxval(AT_HWCAP2) & (1ul << 13)) != 0; // HWCAP2_I8MM
#elif defined(__aarch64__)
    return false;
#else
    return true;
#endif
}

// For its lifetime, work of any size splits over the threads a case asks
// for: the threaded paths run on the tests' small shapes, which the library
// would otherwise keep on one thread (too little work per thread to pay).
// With false, the library's own rule holds for the scope (in a program whose
// environment splits any work).
class ScopedSplitAnyWork {
public:
    explicit ScopedSplitAnyWork(bool split = true) : mSaved(uarm::SplitsAnyWork()) { uarm::SetSplitAnyWork(split); }
    ~ScopedSplitAnyWork() { uarm::SetSplitAnyWork(mSaved); }
    ScopedSplitAnyWork(const ScopedSplitAnyWork&) = delete;
    ScopedSplitAnyWork& operator=(const ScopedSplitAnyWork&) = delete;

private:
    bool mSaved;
};

// A fixture for tests whose cases ask for up to four threads: the process's
// parallel maximum (2 by default) is raised for the test and put back after,
// and the cases' small work splits over those threads.
class ArmPPFourThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSaved = KvParallel::GetMaxParallelThreadCount();
        KvParallel::SetMaxParallelThreadCount(4);
    }
    void TearDown() override { KvParallel::SetMaxParallelThreadCount(mSaved); }

private:
    int mSaved = 2;
    ScopedSplitAnyWork mSplit;
};

struct ArmPPContexts {
    uarm::CreationContext creation;
    uarm::ExecutionContext execution;

    ArmPPContexts(int threads, uint32_t features) {
        creation.mDeviceConfig =
            uarm::GetDefaultDeviceConfig(static_cast<unsigned>(threads), dnn::DnnCompilationOptions());
        creation.mDeviceConfig.mCpuFeatures = features;
        creation.mWsAllocator = KvMemory::MtWorkspaceAllocator(threads);
        execution.mWsAllocator = KvMemory::MtWorkspaceAllocator(threads);
    }
};

// The frame's own setters (thread count, feature bits) on top of the shared
// family tester's (data kind, seed, value range, tolerance).
template<typename Derived>
class ArmPPTester : public FamilyTester<Derived> {
public:
    Derived& Seed(uint32_t seed) {
        mSeed = seed;
        return FamilyTester<Derived>::Seed(seed);
    }
    // The device configuration's thread count (the process maximum of
    // parallel threads still caps the workers).
    Derived& Threads(int threads) {
        mThreads = threads;
        return static_cast<Derived&>(*this);
    }
    // The feature bits the primitive is created with; NEON alone by default,
    // so the baseline path is what a case tests unless it says otherwise.
    Derived& Features(uint32_t bits) {
        mFeatures = bits;
        return static_cast<Derived&>(*this);
    }

protected:
    ArmPPContexts Contexts() const { return ArmPPContexts(mThreads, mFeatures); }

    // "<family>; seed 1, 2 thread(s), NEON+FP16".
    std::string CaseName(const std::string& family) const {
        std::ostringstream os;
        os << family << "; seed " << mSeed << ", " << mThreads << " thread(s), " << FeatureName(mFeatures);
        return os.str();
    }

    // An output checked in full: its guards, then every element against the
    // reference. Elements the primitive must not touch (flagged in
    // `untouched`) are expected to keep what the buffer held before, exactly.
    template<typename T>
    ::testing::AssertionResult CheckOutput(const GuardedBuffer<T>& got, const std::vector<double>& want,
                                           const std::vector<bool>& untouched, const Tolerance& tolerance,
                                           const CompareContext& context) const {
        auto guards = got.GuardsIntact(context.what.c_str());
        if (!guards) return guards << "; " << DescribeContext(context);
        std::vector<double> gotValues(got.size());
        for (size_t i = 0; i < got.size(); ++i) gotValues[i] = static_cast<double>(got[i]);
        std::vector<double> outside, outsideWant;
        for (size_t i = 0; i < got.size(); ++i) {
            if (!untouched.empty() && untouched[i]) {
                outside.push_back(gotValues[i]);
                outsideWant.push_back(want[i]);
            }
        }
        if (!outside.empty()) {
            CompareContext gaps = context;
            gaps.what += ": elements between rows must stay untouched";
            const auto r = ValuesMatch(outside, outsideWant, Tolerance::Exact(), gaps);
            if (!r) return r;
        }
        return ValuesMatch(gotValues, want, tolerance, context);
    }

private:
    uint32_t mSeed = 1;
    int mThreads = 1;
    uint32_t mFeatures = uarm::CPUFeatureNeon;
};

} // namespace test
} // namespace kova
