// The contexts every ARM primitive receives: the device configuration, the
// creation context a kernel builds from its compilation, and the splitting of
// one multi-threaded context into single-threaded ones.

#include <gtest/gtest.h>

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Compilation/DnnCompilationTestKernels.h"
#include "DNN/KvDnnKernel.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace uarm_ppcontext_test {

using dnn::DnnCompilationTestAccess;
using KvMemory::MtWorkspaceAllocator;
using uarm::CreationContext;
using uarm::DeviceConfiguration;
using uarm::ExecutionContext;

// A kernel bound as Bind binds it, as far as the creation context reads: to
// the compilation, with the compilation options' thread count.
class BoundKernel : public dnn::DnnKernelBase {
public:
    // Leaves mpDnnCompilation unset, so this kernel is the one GetCreationContext must refuse in
    // KernelWithoutCompilation; its thread count stays at 1.
    BoundKernel() = default;
    // Sets both fields the creation context may read, with the count taken from the options, so
    // the configuration sees the same number whichever field it reads.
    explicit BoundKernel(dnn::DnnCompilation& compilation) {
        mpDnnCompilation = &compilation;
        mThreadCount = compilation.Options().threadCount;
    }
    // A stub: these tests only pass the kernel to GetCreationContext and never run it.
    bool Execute(dnn::DnnWorkspace&) const override { return true; }
};

// A compilation in the middle of Create: `threads` in its options and, when
// `allocators` is not negative, that many scratch allocators.
struct CompilingModel {
    dnn::DnnDevice<dnn::DnnDeviceKindCPU> device;
    // Declared after `device`, so members are initialised in that order and `device` already
    // exists when the compilation is built on it.
    dnn::DnnCompilation compilation{device};

    CompilingModel(int threads, int allocators) {
        DnnCompilationTestAccess::Options(compilation).threadCount = threads;
        // A negative count keeps the list the compilation was built with, which
        // AfterCompilationHasNoAllocatorsButAFullConfig reads as empty (zero threads).
        if (allocators >= 0) Allocators() = MtWorkspaceAllocator(allocators);
    }
    // Returns a reference into the compilation, so the assignment in the constructor replaces the
    // compilation's own list rather than a copy.
    MtWorkspaceAllocator& Allocators() { return DnnCompilationTestAccess::WorkspaceAllocator(compilation); }
};

TEST(ArmDeviceConfig, DefaultFillsEveryField) {
    const dnn::DnnCompilationOptions options;
    const DeviceConfiguration config = uarm::GetDefaultDeviceConfig(1, options);
    // For one thread the budgets are fixed: 64 KiB for L1 and 1 MiB for L2; alignments are 64-byte
    // lines and 4 KiB pages.
    EXPECT_EQ(config.mL1CacheBudget, 65536u);
    EXPECT_EQ(config.mL2CacheBudget, 1048576u);
    EXPECT_EQ(config.mMemSizeInBytes, uarm::GetMemSizeInBytes());
    EXPECT_GT(config.mMemSizeInBytes, 0u);
    EXPECT_EQ(config.mCacheLineAlignment, 64u);
    EXPECT_EQ(config.mPageAlignment, 4096u);
    EXPECT_EQ(config.mThreadCount, 1u);
    EXPECT_EQ(config.mCpuFeatures, static_cast<uint32_t>(uarm::GetCPUFeatures()));
    // The NEON bit is required on every host this runs on, x86 included.
    EXPECT_NE(config.mCpuFeatures & uarm::CPUFeatureNeon, 0u);
}

TEST(ArmDeviceConfig, SecondLevelBudgetHalvesFromTwoThreads) {
    const dnn::DnnCompilationOptions options;
    struct Row {
        unsigned threads;
        uint64_t l2;
    };
    // The count is read as a signed number: a wrapped "negative" count plans
    // like a single thread.
    const Row rows[] = {{0, 1048576}, {1, 1048576}, {2, 524288}, {4, 524288}, {64, 524288}, {0xFFFFFFFFu, 1048576}};
    // Rows are read as L2 budget by thread count: 0 and 1 keep 1048576, 2 and above get half
    // (524288), and 0xFFFFFFFF reads as -1 and keeps the full budget.
    for (const Row& row : rows) {
        const DeviceConfiguration config = uarm::GetDefaultDeviceConfig(row.threads, options);
        EXPECT_EQ(config.mL2CacheBudget, row.l2) << "threads " << row.threads;
        // The thread count is stored as given, 0 and 0xFFFFFFFF included; only the L2 budget
        // interprets it.
        EXPECT_EQ(config.mThreadCount, row.threads);
        EXPECT_EQ(config.mL1CacheBudget, 65536u) << "threads " << row.threads;
    }
}

TEST(ArmDeviceConfig, OptionsAreNotRead) {
    dnn::DnnCompilationOptions options;
    options.threadCount = 8;
    options.computeDataKind = StorageDataKindFloat16;
    options.allowApproximateActivations = false;
    const DeviceConfiguration a = uarm::GetDefaultDeviceConfig(1, options);
    const DeviceConfiguration b = uarm::GetDefaultDeviceConfig(1, dnn::DnnCompilationOptions());
    // The count comes from the first argument (1), not from the options' 8.
    EXPECT_EQ(a.mThreadCount, 1u);
    // Different options with the same thread count give the same budget and features, so none of
    // the options changes the configuration.
    EXPECT_EQ(a.mL2CacheBudget, b.mL2CacheBudget);
    EXPECT_EQ(a.mCpuFeatures, b.mCpuFeatures);
}

// Off Apple devices no device model is known: on x86 only NEON (through the
// portable layer) remains; on aarch64 Linux the kernel's capabilities tell.
TEST(ArmDeviceConfig, UnknownDeviceModelGivesNeonOnly) {
    const DeviceConfiguration config = uarm::GetDefaultDeviceConfig(1, dnn::DnnCompilationOptions());
#if !defined(__aarch64__) && !defined(__APPLE__)
    // The mask holds the NEON bit and nothing else.
    EXPECT_EQ(config.mCpuFeatures, 1u);
#else
    EXPECT_EQ(config.mCpuFeatures, static_cast<uint32_t>(uarm::GetCPUFeatures()));
#endif
}

TEST(ArmCreationContext, TakesTheCompilationsAllocatorsShared) {
    CompilingModel model(3, 3);
    BoundKernel kernel(model.compilation);

    const CreationContext context = uarm::GetCreationContext(kernel);
    EXPECT_EQ(context.mDeviceConfig.mThreadCount, 3u);
    // Three threads are two or more, so the L2 budget is halved.
    EXPECT_EQ(context.mDeviceConfig.mL2CacheBudget, 524288u);
    // The list has one entry per allocator the compilation holds, here 3.
    ASSERT_EQ(context.mWsAllocator.GetMaxThreadCount(), 3);
    for (int t = 0; t < 3; ++t) {
        const auto& own = model.Allocators().GetAllocator(t);
        EXPECT_EQ(context.mWsAllocator.GetAllocator(t).Get(), own.Get()) << "thread " << t;
        // The context shares the compilation's list, not copies of its entries.
        EXPECT_EQ(own.UseCount(), 1) << "thread " << t;
    }
}

TEST(ArmCreationContext, ReleasesItsReferencesWhenDestroyed) {
    CompilingModel model(1, 2);
    BoundKernel kernel(model.compilation);
    // `kept` holds a second reference to entry 1 while the compilation's list holds the first.
    const KvMemory::MtWorkspaceAllocator::AllocatorRef kept = model.Allocators().GetAllocator(1);
    {
        const CreationContext context = uarm::GetCreationContext(kernel);
        // Copying the context copies its handle to the list, not the entries, so the count stays
        // at 2.
        const CreationContext copy = context;
        EXPECT_EQ(copy.mWsAllocator.GetAllocator(1).Get(), kept.Get());
        EXPECT_EQ(kept.UseCount(), 2); // the shared list and `kept`
    }
    EXPECT_EQ(model.Allocators().GetAllocator(0).UseCount(), 1);
    // After the context and its copy are gone, only the list and `kept` still refer to entry 1;
    // neither context left a reference behind.
    EXPECT_EQ(kept.UseCount(), 2);
}

// The compilation empties its allocator list when it has compiled; a context
// asked for afterwards has no scratch memory but a full configuration.
TEST(ArmCreationContext, AfterCompilationHasNoAllocatorsButAFullConfig) {
    CompilingModel model(2, -1); // Create has emptied the list
    BoundKernel kernel(model.compilation);

    const CreationContext context = uarm::GetCreationContext(kernel);
    EXPECT_EQ(context.mWsAllocator.GetMaxThreadCount(), 0);
    EXPECT_EQ(context.mDeviceConfig.mThreadCount, 2u);
    EXPECT_EQ(context.mDeviceConfig.mL1CacheBudget, 65536u);
    // The budget follows the two threads in the options even though no allocators are left.
    EXPECT_EQ(context.mDeviceConfig.mL2CacheBudget, 524288u);
    EXPECT_EQ(context.mDeviceConfig.mMemSizeInBytes, uarm::GetMemSizeInBytes());
    EXPECT_EQ(context.mDeviceConfig.mCacheLineAlignment, 64u);
    EXPECT_EQ(context.mDeviceConfig.mPageAlignment, 4096u);
    EXPECT_EQ(context.mDeviceConfig.mCpuFeatures, static_cast<uint32_t>(uarm::GetCPUFeatures()));
    // With no allocators there is nothing to pair a thread with, so the split gives no contexts.
    EXPECT_TRUE(context.AsSingleThreadedContexts().empty());
}

TEST(ArmCreationContextDeathTest, KernelWithoutCompilation) {
    BoundKernel unbound;
    // An unbound kernel still reports one thread.
    EXPECT_EQ(unbound.ThreadCount(), 1);
    // The check that fails names the missing pointer, mpDnnCompilation.
    KV_EXPECT_CHECK_FAILURE(uarm::GetCreationContext(unbound), "mpDnnCompilation");
}

// Builds the context directly, with no compilation, so thread and allocator counts can disagree.
CreationContext MakeCreationContext(unsigned threads, int allocators) {
    CreationContext context;
    context.mDeviceConfig = uarm::GetDefaultDeviceConfig(threads, dnn::DnnCompilationOptions());
    context.mWsAllocator = MtWorkspaceAllocator(allocators);
    return context;
}

TEST(ArmCreationContext, SingleThreadedContextsPairThreadsWithAllocators) {
    struct Row {
        unsigned threads;
        int allocators;
        int contexts;
    };
    // The expected count is the smaller of the thread count, read as signed, and the allocator
    // count: 4 threads with 2 allocators give 2. 0x80000000 reads as negative and gives none.
    const Row rows[] = {{4, 2, 2}, {2, 4, 2}, {4, 0, 0}, {0, 3, 0}, {1, 1, 1}, {3, 3, 3}, {0x80000000u, 2, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.threads << " threads, " << row.allocators << " allocators");
        const CreationContext source = MakeCreationContext(row.threads, row.allocators);
        const std::vector<CreationContext> singles = source.AsSingleThreadedContexts();
        ASSERT_EQ(static_cast<int>(singles.size()), row.contexts);
        for (int i = 0; i < row.contexts; ++i) {
            const CreationContext& single = singles[static_cast<size_t>(i)];
            // Each piece runs one thread.
            EXPECT_EQ(single.mDeviceConfig.mThreadCount, 1u);
            // The budget planned for the source's thread count is kept.
            EXPECT_EQ(single.mDeviceConfig.mL2CacheBudget, source.mDeviceConfig.mL2CacheBudget);
            EXPECT_EQ(single.mDeviceConfig.mL1CacheBudget, source.mDeviceConfig.mL1CacheBudget);
            EXPECT_EQ(single.mDeviceConfig.mMemSizeInBytes, source.mDeviceConfig.mMemSizeInBytes);
            EXPECT_EQ(single.mDeviceConfig.mCacheLineAlignment, source.mDeviceConfig.mCacheLineAlignment);
            EXPECT_EQ(single.mDeviceConfig.mPageAlignment, source.mDeviceConfig.mPageAlignment);
            EXPECT_EQ(single.mDeviceConfig.mCpuFeatures, source.mDeviceConfig.mCpuFeatures);
            ASSERT_EQ(single.mWsAllocator.GetMaxThreadCount(), 1);
            // Piece i gets the source's i-th allocator as its only one, in order.
            EXPECT_EQ(single.mWsAllocator.GetAllocator(0).Get(), source.mWsAllocator.GetAllocator(i).Get());
        }
    }
}

TEST(ArmCreationContext, SingleThreadedContextsKeepForcedFeatureBits) {
    CreationContext source = MakeCreationContext(2, 2);
    // Bits the host may lack, OR-ed to 11, show that the pieces copy the source's mask rather than
    // asking the hardware again.
    source.mDeviceConfig.mCpuFeatures = uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureFP16;
    for (const CreationContext& single : source.AsSingleThreadedContexts())
        EXPECT_EQ(single.mDeviceConfig.mCpuFeatures, 11u);
}

TEST(ArmExecutionContext, SingleThreadedContextsOnePerAllocatorInOrder) {
    // Default-constructed: its list is empty until the next line assigns three allocators.
    ExecutionContext source;
    source.mWsAllocator = MtWorkspaceAllocator(3);
    const std::vector<ExecutionContext> singles = source.AsSingleThreadedContexts();
    ASSERT_EQ(singles.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(singles[static_cast<size_t>(i)].mWsAllocator.GetMaxThreadCount(), 1);
        EXPECT_EQ(singles[static_cast<size_t>(i)].mWsAllocator.GetAllocator(0).Get(),
                  source.mWsAllocator.GetAllocator(i).Get());
        // The single contexts share the source's list, as copies do.
        EXPECT_EQ(source.mWsAllocator.GetAllocator(i).UseCount(), 1);
        // SingleThreaded(i) gives the same allocator as element i of the split.
        EXPECT_EQ(source.SingleThreaded(i).mWsAllocator.GetAllocator(0).Get(),
                  source.mWsAllocator.GetAllocator(i).Get());
    }
    // An empty list splits into nothing.
    EXPECT_TRUE(ExecutionContext().AsSingleThreadedContexts().empty());
}

TEST(ArmExecutionContextDeathTest, AllocatorOutsideTheList) {
    ExecutionContext context;
    context.mWsAllocator = MtWorkspaceAllocator(2);
    // Valid indices run from 0 up to but not including the count, so 2 and -1 both fail the check.
    KV_EXPECT_CHECK_FAILURE(context.mWsAllocator.GetAllocator(2), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(context.mWsAllocator.GetAllocator(-1), "tid >= 0 && tid < GetMaxThreadCount()");
    // operator[] checks the same bound, and on an empty list even 0 fails.
    KV_EXPECT_CHECK_FAILURE(ExecutionContext().mWsAllocator[0], "tid >= 0 && tid < GetMaxThreadCount()");
}

} // namespace uarm_ppcontext_test
} // namespace kova
