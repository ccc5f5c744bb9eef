// The two flavours of the CPU device implementation: what Initialize sets,
// the kinds every part reports, the ARM compilation part's fixed layout for
// flat convolutions, and installing an implementation on a device.

#include <gtest/gtest.h>

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnExecution.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_impl_cputest {

TEST(DnnImplCPU, ReferenceFlavour) {
    DnnDevice<DnnDeviceKindCPU> device;
    // Before Initialize the implementation reports 0 block bytes; after it, 16.
    DnnDeviceImplRef impl(device);
    EXPECT_FALSE(impl.IsInitialized());
    EXPECT_EQ(impl.BlockBytes(), 0);
    ASSERT_TRUE(impl.Initialize());
    EXPECT_TRUE(impl.IsInitialized());
    EXPECT_EQ(impl.BlockBytes(), 16);
    EXPECT_FALSE(impl.SupportFp16Arith());
    EXPECT_EQ(impl.GetDnnImplKind(), DnnImplKindReference);
    // The implementation refers back to the device it was built with.
    EXPECT_EQ(&impl.Device(), &device);

    DnnCompilation compilation(device);
    // CreateCompilationImpl hands back an owned part, which UniquePtr deletes at scope end; the
    // part is bound to the compilation passed in.
    KvSmartPointer::UniquePtr<DnnCompilationImplBase<DeviceKindCPU>> part(impl.CreateCompilationImpl(compilation));
    ASSERT_NE(part.Get(), nullptr);
    EXPECT_EQ(part->GetDnnImplKind(), DnnImplKindReference);
    EXPECT_EQ(&part->Compilation(), &compilation);
    EXPECT_TRUE(part->PreCreate(DnnCompilationOptions()));
    EXPECT_TRUE(part->PostCreate());
    // The reference flavour leaves the flat-convolution layout unset and not restricted to flat
    // cases.
    EXPECT_EQ(compilation.FlatConvLayout(), TensorLayoutKindNoLayout);
    EXPECT_FALSE(compilation.FlatConvOnlyIfFlat());
}

TEST(DnnImplCPU, ArmFlavour) {
    DnnDevice<DnnDeviceKindCPU> device;
    DnnDeviceImplArm impl(device);
    ASSERT_TRUE(impl.Initialize());
    EXPECT_TRUE(impl.IsInitialized());
    EXPECT_EQ(impl.BlockBytes(), 16);
    // Depends on the host: the ARM flavour reports fp16 exactly when the host CPU reports the FP16
    // feature.
    EXPECT_EQ(impl.SupportFp16Arith(), (uarm::GetCPUFeatures() & uarm::CPUFeatureFP16) != 0);
    EXPECT_EQ(impl.GetDnnImplKind(), DnnImplKindArm);

    DnnCompilation compilation(device);
    KvSmartPointer::UniquePtr<DnnCompilationImplBase<DeviceKindCPU>> part(impl.CreateCompilationImpl(compilation));
    ASSERT_NE(part.Get(), nullptr);
    EXPECT_EQ(part->GetDnnImplKind(), DnnImplKindArm);
    EXPECT_TRUE(part->PreCreate(DnnCompilationOptions()));
    EXPECT_TRUE(part->PostCreate());
    // Flat convolutions of an ARM compilation are fixed to NHWC, only when flat.
    EXPECT_EQ(compilation.FlatConvLayout(), TensorLayoutKindNHWC);
    EXPECT_TRUE(compilation.FlatConvOnlyIfFlat());
}

// The execution part a compilation part makes: of the same flavour, bound to
// the execution it was made for, and every step it takes at the execution's
// fixed points (before and after creation, before each run) succeeds.
template<typename Impl>
void CheckExecutionParts(EDnnImplKind kind) {
    // Two executions are made from one compilation part, to show that each receives a distinct
    // part bound to itself.
    DnnDevice<DnnDeviceKindCPU> device;
    Impl impl(device);
    ASSERT_TRUE(impl.Initialize());
    DnnCompilation compilation(device);
    KvSmartPointer::UniquePtr<DnnCompilationImplBase<DeviceKindCPU>> compilationPart(
        impl.CreateCompilationImpl(compilation));
    ASSERT_NE(compilationPart.Get(), nullptr);
    DnnExecution first, second;
    KvSmartPointer::UniquePtr<DnnExecutionImplBase<DeviceKindCPU>> part(compilationPart->CreateExecutionImpl(first));
    KvSmartPointer::UniquePtr<DnnExecutionImplBase<DeviceKindCPU>> other(compilationPart->CreateExecutionImpl(second));
    ASSERT_NE(part.Get(), nullptr);
    ASSERT_NE(other.Get(), nullptr);
    EXPECT_NE(part.Get(), other.Get()) << "each execution owns a part of its own";
    EXPECT_EQ(part->GetDnnImplKind(), kind);
    EXPECT_EQ(other->GetDnnImplKind(), kind);
    EXPECT_EQ(&part->Execution(), &first);
    EXPECT_EQ(&other->Execution(), &second);
    DnnExecutionOptions options;
    // Non-default execution options, which PreCreate must accept.
    options.deviceFlag1 = false;
    options.deviceInt = 7;
    EXPECT_TRUE(part->PreCreate(compilation, options));
    EXPECT_TRUE(part->PostCreate(compilation));
    // PreStart runs before every run, so it must succeed when repeated.
    for (int run = 0; run < 2; ++run) EXPECT_TRUE(part->PreStart());
}

TEST(DnnImplCPU, ExecutionPartsOfTheReferenceFlavour) {
    CheckExecutionParts<DnnDeviceImplRef>(DnnImplKindReference);
}

TEST(DnnImplCPU, ExecutionPartsOfTheArmFlavour) {
    CheckExecutionParts<DnnDeviceImplArm>(DnnImplKindArm);
}

TEST(DnnImplCPU, HalfPrecisionArithmeticComesOnlyFromItsFeatureBit) {
    struct Case {
        int32_t features;
        bool fp16;
    };
    // Only the FP16 bit decides. Many other features without it give false, and ~CPUFeatureFP16,
    // every other bit set, also gives false.
    const Case cases[] = {
        {0, false},
        {uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM | uarm::CPUFeatureAMX |
             uarm::CPUFeatureAMXFamily462504D2,
         false},
        {uarm::CPUFeatureFP16, true},
        {uarm::CPUFeatureNeon | uarm::CPUFeatureFP16, true},
        {~uarm::CPUFeatureFP16, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DnnDeviceImplArm::SupportsFp16Arith(c.features), c.fp16) << c.features;
    }
}

TEST(DnnImplCPU, DefaultDeviceConfigHalvesTheL2BudgetForSharedCaches) {
    struct Case {
        unsigned threads;
        uint64_t l2;
    };
    // The L2 budget is 1048576 for 0 or 1 threads and halves to 524288 from 2 threads on. The L1
    // budget and both alignments do not depend on the thread count.
    for (const Case& c : {Case{0, 1048576}, Case{1, 1048576}, Case{2, 524288}, Case{8, 524288}}) {
        SCOPED_TRACE(c.threads);
        const uarm::DeviceConfiguration config = uarm::GetDefaultDeviceConfig(c.threads, DnnCompilationOptions());
        EXPECT_EQ(config.mL1CacheBudget, 65536u);
        EXPECT_EQ(config.mL2CacheBudget, c.l2);
        EXPECT_EQ(config.mThreadCount, c.threads);
        EXPECT_EQ(config.mCacheLineAlignment, 64u);
        EXPECT_EQ(config.mPageAlignment, 4096u);
        // The configuration carries the host's feature word, cast to unsigned.
        EXPECT_EQ(config.mCpuFeatures, static_cast<uint32_t>(uarm::GetCPUFeatures()));
    }
}

// Counts destructions, to see the device delete what it owns.
class CountedRefImpl : public DnnDeviceImplRef {
public:
    // Holds a reference to a counter owned by the test, which must outlive every instance.
    CountedRefImpl(DnnDevice<DnnDeviceKindCPU>& device, int& destroyed)
        : DnnDeviceImplRef(device), mDestroyed(destroyed) {}
    ~CountedRefImpl() override { ++mDestroyed; }

private:
    int& mDestroyed;
};

// Replacing the implementation deletes the old one, bringing the count to 1; destroying the device
// deletes the current one, bringing it to 2.
TEST(DnnImplCPU, DeviceOwnsItsImplementation) {
    int destroyed = 0;
    {
        DnnDevice<DnnDeviceKindCPU> device;
        auto* first = new CountedRefImpl(device, destroyed);
        device.SetCpuImpl(first, DnnImplKindReference);
        EXPECT_EQ(device.GetCpuImpl(), first);
        device.SetCpuImpl(new CountedRefImpl(device, destroyed), DnnImplKindReference);
        EXPECT_EQ(destroyed, 1);
        EXPECT_NE(device.GetCpuImpl(), nullptr);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(DnnImplCPUDeathTest, InstallingAnotherFlavourIsABrokenInvariant) {
    DnnDevice<DnnDeviceKindCPU> device;
    // The implementation is a reference one while the kind passed is Arm, so the device's check
    // that the two kinds match fails with this message.
    KV_EXPECT_CHECK_FAILURE(device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindArm),
                            "cpu->GetDnnImplKind() == DnnImplKind");
}

} // namespace dnn_impl_cputest
} // namespace test
} // namespace dnn
} // namespace kova
