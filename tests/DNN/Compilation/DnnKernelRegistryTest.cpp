// The CPU device's kernel registry: keys, exact and data-kind-0 entries,
// support tests, overwriting and removing; model-family names; the default
// compilation options.

#include <gtest/gtest.h>

#include "DnnCompilationTestKernels.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_kernel_registry_test {

using ConvA = FakeKernel<OperatorKindConv2D, 0, 1>;
using ConvB = FakeKernel<OperatorKindConv2D, 0, 2>;

// Registered with kNchwAny, a kernel lands in the data-kind-0 entry for NCHW on the CPU. An
// operator of another data kind falls back to that entry when it has no exact entry of its own.
const DnnPhyscLayout kNchwFp32 = CpuPlacement(TensorLayoutKindNCHW, StorageDataKindFloat32);
const DnnPhyscLayout kNchwFp16 = CpuPlacement(TensorLayoutKindNCHW, StorageDataKindFloat16);
const DnnPhyscLayout kNchwAny = CpuPlacement(TensorLayoutKindNCHW, StorageDataKindAny);

// A support function that refuses every operator.
bool Unsupported(const DnnOperator&, const std::vector<DnnReadWriteOperand>&) {
    return false;
}

TEST(DnnKernelKey, OperatorKeysPackKindLayoutDeviceAndDataKind) {
    struct Case {
        const char* what;
        DnnOperator op;
        uint32_t key;
    };
    const DnnPhyscLayout noLayoutFp32 = CpuPlacement(TensorLayoutKindNoLayout, StorageDataKindFloat32);
    // The low 16 bits hold the kind key: 0x000b for Conv2D, and 0xffff and 0xfffd for custom IDs
    // 65279 and 65277, which are ID + 256. Changing only fp32 to fp16 changes only the top byte,
    // from 0x58 to 0x50.
    const Case cases[] = {
        {"Conv2D NCHW CPU fp32", PlacedOp(OperatorKindConv2D, kNchwFp32), 0x5846000bu},
        {"Conv2D NCHW CPU fp16", PlacedOp(OperatorKindConv2D, kNchwFp16), 0x5046000bu},
        {"Custom 65279", PlacedCustomOp<65279>(noLayoutFp32), 0x5840ffffu},
        {"Custom 65277", PlacedCustomOp<65277>(noLayoutFp32), 0x5840fffdu},
        {"CumSum NHWC CPU s8", PlacedOp(OperatorKindCumSum, CpuPlacement(TensorLayoutKindNHWC, StorageDataKindInt8)),
         0x30470040u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t key = 0;
        ASSERT_TRUE(DnnKernelKey::OfOperator(c.op, key));
        EXPECT_EQ(static_cast<uint32_t>(key), c.key);
    }
    uint32_t kindKey = 0;
    // KindKeyOf gives the low 16 bits alone: 65277 + 256 = 65533.
    ASSERT_TRUE(DnnKernelKey::KindKeyOf(PlacedCustomOp<65277>(noLayoutFp32), kindKey));
    EXPECT_EQ(kindKey, 65533u);
}

// Mend: a custom type ID above 65279 makes a kind key above 16 bits. Formed
// as the bit layout suggests, 65280 + 256 would spill into the layout field
// and name kind 0 in layout NCW; it finds no kernel instead.
TEST(DnnKernelKey, CustomKindKeyOver16BitsFindsNoKernel) {
    DnnDevice<DnnDeviceKindCPU> device;
    using KindZero = FakeKernel<0, 0, 7>;
    // Both kind-0 NCW entries, exact and data-kind-0, are where a spilled key would land; the
    // operator must find neither of them.
    device.RegisterKernel<KindZero>(CpuPlacement(TensorLayoutKindNCW, StorageDataKindFloat32));
    device.RegisterKernel<KindZero>(CpuPlacement(TensorLayoutKindNCW, StorageDataKindAny));
    const DnnOperator op = PlacedCustomOp<65280>(CpuPlacement(TensorLayoutKindNoLayout, StorageDataKindFloat32));
    int32_t key = 0;
    // 65280 + 256 = 65536 does not fit in 16 bits, so OfOperator refuses, and the device neither
    // makes a kernel nor claims support.
    EXPECT_FALSE(DnnKernelKey::OfOperator(op, key));
    EXPECT_EQ(MarkOf(device.CreateKernel(op)), -1);
    EXPECT_FALSE(device.IsSupportOp(op, {}));
}

TEST(DnnKernelKey, OperatorsWithoutAKeyFindNoKernel) {
    DnnDevice<DnnDeviceKindCPU> device;
    // An entry for kind 0 under kNchwAny, which none of the keyless operators below may be
    // resolved onto.
    device.RegisterKernel(DnnKernelKey::Make(0, kNchwAny), &DnnDevice<DnnDeviceKindCPU>::CreateKernelOf<ConvA>,
                          &ConvA::IsSupportOperator);
    // An out-of-range kind, a custom kind placed without a type ID, and a Conv2D with data kind 32
    // each leave no key to form.
    DnnOperator unknownKind = PlacedOp(OperatorKindCount, kNchwFp32);
    DnnOperator customWithoutObject = PlacedOp(OperatorKindCustom, kNchwFp32);
    DnnOperator hugeDataKind = PlacedOp(OperatorKindConv2D, CpuPlacement(TensorLayoutKindNCHW, 32));
    for (const DnnOperator* op : {&unknownKind, &customWithoutObject, &hugeDataKind}) {
        int32_t key = 0;
        EXPECT_FALSE(DnnKernelKey::OfOperator(*op, key));
        EXPECT_EQ(MarkOf(device.CreateKernel(*op)), -1);
        EXPECT_FALSE(device.IsSupportOp(*op, {}));
    }
}

TEST(DnnDeviceRegistry, ExactDataKindBeatsDataKindZeroInEitherOrder) {
    for (bool exactFirst : {true, false}) {
        SCOPED_TRACE(exactFirst ? "exact registered first" : "data kind 0 registered first");
        DnnDevice<DnnDeviceKindCPU> device;
        // Registration order must not matter: the exact fp32 entry wins over data kind 0 either
        // way.
        if (exactFirst) device.RegisterKernel<ConvB>(kNchwFp32);
        device.RegisterKernel<ConvA>(kNchwAny);
        if (!exactFirst) device.RegisterKernel<ConvB>(kNchwFp32);

        // fp32 takes the exact entry; fp16 has no exact entry and falls back to data kind 0.
        EXPECT_EQ(MarkOf(device.CreateKernel(PlacedOp(OperatorKindConv2D, kNchwFp32))), 2);
        EXPECT_EQ(MarkOf(device.CreateKernel(PlacedOp(OperatorKindConv2D, kNchwFp16))), 1);
        EXPECT_TRUE(device.IsSupportOp(PlacedOp(OperatorKindConv2D, kNchwFp16), {}));
        // Another layout or device has no entry at all.
        EXPECT_EQ(MarkOf(device.CreateKernel(
                      PlacedOp(OperatorKindConv2D, CpuPlacement(TensorLayoutKindNHWC, StorageDataKindFloat32)))),
                  -1);
        EXPECT_EQ(
            MarkOf(device.CreateKernel(PlacedOp(
                OperatorKindConv2D, DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindMetal, StorageDataKindFloat32)))),
            -1);
    }
}

TEST(DnnDeviceRegistry, ExactEntryWithoutSupportFunctionIsUnsupported) {
    DnnDevice<DnnDeviceKindCPU> device;
    device.RegisterKernel<ConvA>(kNchwAny);
    // The exact entry has no support function.
    device.RegisterKernel(DnnKernelKey::Make(OperatorKindConv2D, kNchwFp32),
                          &DnnDevice<DnnDeviceKindCPU>::CreateKernelOf<ConvB>, nullptr);
    const DnnOperator op = PlacedOp(OperatorKindConv2D, kNchwFp32);
    // IsSupportOp stops at the exact entry and answers false. It does not fall back to the
    // data-kind-0 entry, which accepts fp16 below.
    EXPECT_FALSE(device.IsSupportOp(op, {}));
    // CreateKernel still makes the exact entry's kernel, so support and creation can disagree.
    EXPECT_EQ(MarkOf(device.CreateKernel(op)), 2);
    EXPECT_TRUE(device.IsSupportOp(PlacedOp(OperatorKindConv2D, kNchwFp16), {}));
}

TEST(DnnDeviceRegistry, SupportFunctionDecides) {
    DnnDevice<DnnDeviceKindCPU> device;
    device.RegisterKernel(DnnKernelKey::Make(OperatorKindConv2D, kNchwAny),
                          &DnnDevice<DnnDeviceKindCPU>::CreateKernelOf<ConvA>, &Unsupported);
    // The registered support function answers: Unsupported refuses the Conv2D even though the
    // entry matches its key.
    EXPECT_FALSE(device.IsSupportOp(PlacedOp(OperatorKindConv2D, kNchwFp32), {}));
    // The default support test of a kernel class compares kinds: a kernel
    // filed under another kind's key does not take the operator.
    device.RegisterKernel(DnnKernelKey::Make(OperatorKindPooling2D, kNchwAny),
                          &DnnDevice<DnnDeviceKindCPU>::CreateKernelOf<ConvA>, &ConvA::IsSupportOperator);
    EXPECT_FALSE(device.IsSupportOp(PlacedOp(OperatorKindPooling2D, kNchwFp32), {}));
    // This uses the same key as the Unsupported entry, so registering replaces it, and the
    // kernel's own support test then accepts Conv2D.
    device.RegisterKernel<ConvA>(kNchwAny);
    EXPECT_TRUE(device.IsSupportOp(PlacedOp(OperatorKindConv2D, kNchwFp32), {}));
}

TEST(DnnDeviceRegistry, CustomKernelsMatchTheirTypeID) {
    DnnDevice<DnnDeviceKindCPU> device;
    using OneHot = FakeKernel<OperatorKindCustom, 65277, 3>;
    const DnnPhyscLayout any = CpuPlacement(TensorLayoutKindNoLayout, StorageDataKindAny);
    device.RegisterKernel<OneHot>(any);
    // A custom kernel is filed under its kind key, type ID 65277 + 256 = 65533.
    EXPECT_EQ(device.KernelRegistry().count(DnnKernelKey::Make(65533, any)), 1u);
    const DnnPhyscLayout fp32 = CpuPlacement(TensorLayoutKindNoLayout, StorageDataKindFloat32);
    EXPECT_EQ(MarkOf(device.CreateKernel(PlacedCustomOp<65277>(fp32))), 3);
    EXPECT_TRUE(device.IsSupportOp(PlacedCustomOp<65277>(fp32), {}));
    // The neighbouring type ID, 65276, has a different key and finds nothing.
    EXPECT_EQ(MarkOf(device.CreateKernel(PlacedCustomOp<65276>(fp32))), -1);
    EXPECT_FALSE(device.IsSupportOp(PlacedCustomOp<65276>(fp32), {}));
}

TEST(DnnDeviceRegistry, RegisteringAgainKeepsOnlyTheLastEntry) {
    DnnDevice<DnnDeviceKindCPU> device;
    device.RegisterKernel(DnnKernelKey::Make(OperatorKindConv2D, kNchwFp32),
                          &DnnDevice<DnnDeviceKindCPU>::CreateKernelOf<ConvA>, &Unsupported);
    device.RegisterKernel<ConvB>(kNchwFp32);
    const DnnOperator op = PlacedOp(OperatorKindConv2D, kNchwFp32);
    // One key gives one entry: the last registration replaces both the creator and the support
    // function.
    EXPECT_EQ(device.KernelRegistry().size(), 1u);
    EXPECT_EQ(MarkOf(device.CreateKernel(op)), 2);
    EXPECT_TRUE(device.IsSupportOp(op, {}));
}

TEST(DnnDeviceRegistry, UnregisterErasesExactlyOneKey) {
    DnnDevice<DnnDeviceKindCPU> device;
    device.RegisterKernel<ConvA>(kNchwAny);
    device.RegisterKernel<ConvB>(kNchwFp32);
    // Absent keys: nothing changes.
    device.UnregisterKernel<OperatorKindConv2D, 0>(kNchwFp16);
    device.UnregisterKernel<OperatorKindPooling2D, 0>(kNchwFp32);
    EXPECT_EQ(device.KernelRegistry().size(), 2u);

    device.UnregisterKernel<OperatorKindConv2D, 0>(kNchwFp32);
    EXPECT_EQ(device.KernelRegistry().size(), 1u);
    // With the exact fp32 entry gone, fp32 falls back to the data-kind-0 kernel.
    EXPECT_EQ(MarkOf(device.CreateKernel(PlacedOp(OperatorKindConv2D, kNchwFp32))), 1);
    device.UnregisterKernel<OperatorKindConv2D, 0>(kNchwAny);
    // With both entries gone, the operator has neither a kernel nor support.
    EXPECT_EQ(MarkOf(device.CreateKernel(PlacedOp(OperatorKindConv2D, kNchwFp32))), -1);
    EXPECT_FALSE(device.IsSupportOp(PlacedOp(OperatorKindConv2D, kNchwFp32), {}));
}

TEST(DnnDeviceRegistry, BaseSupportTestAcceptsEveryOperator) {
    const IFnIsSupportOperator any;
    // The base support test accepts any operator, even one with the out-of-range
    // OperatorKindCount.
    EXPECT_TRUE(any.IsSupportOp(PlacedOp(OperatorKindConv2D, kNchwFp32), {}));
    EXPECT_TRUE(any.IsSupportOp(PlacedOp(OperatorKindCount, kNchwFp32), {}));
    // The device is a support test: an empty registry supports nothing.
    const DnnDevice<DnnDeviceKindCPU> device;
    const IFnIsSupportOperator& test = device;
    // Through the same interface, the device answers from its registry, which is empty here.
    EXPECT_FALSE(test.IsSupportOp(PlacedOp(OperatorKindConv2D, kNchwFp32), {}));
    // A default-constructed CPU device returns null for both implementations.
    EXPECT_EQ(device.GetCpuImpl(), nullptr);
    EXPECT_EQ(device.GetMtlImpl(), nullptr);
}

TEST(DnnModelSpecOptions, NamesSelectFamiliesWithoutRegardToCase) {
    struct Case {
        const char* name;
        int32_t family; // starting from family 3
    };
    const Case cases[] = {
        {"gpt2", 1},  {"GPT2", 1},  {"GpT2", 1}, {"orvy_sr", 6}, {"ORVY_SR", 6},
        {"gpt-2", 3}, {"gpt2 ", 3}, {"", 3},     {"orvy-sr", 3}, {"sd_unet", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DnnModelSpecOptions options;
        options.modelFamily = 3;
        // A name matches only whole and ignoring case; a dash, a trailing space, an empty name or
        // an unknown name leaves the family as it was.
        options.SetModel(c.name);
        EXPECT_EQ(options.modelFamily, c.family);
    }
    // Without SetModel, the family is 0.
    EXPECT_EQ(DnnModelSpecOptions().modelFamily, 0);
}

TEST(DnnCompilationOptions, Defaults) {
    const DnnCompilationOptions options;
    EXPECT_EQ(options.computeDataKind, StorageDataKindFloat32);
    EXPECT_EQ(options.threadCount, 1);
    EXPECT_TRUE(options.enableAutoLayouts);
    EXPECT_FALSE(options.enableGraphOptimizations);
    EXPECT_FALSE(options.enableMemoryPlanning);
    EXPECT_EQ(options.quantizationMode, 0);
    EXPECT_EQ(options.modelSpec.modelFamily, 0);
    EXPECT_TRUE(options.precisionAbove1);
    EXPECT_FALSE(options.precisionIs4);
    EXPECT_FALSE(options.enableCoreml);
    EXPECT_TRUE(options.allowAllConvAlgorithms);
    EXPECT_TRUE(options.allowApproximateActivations);
    EXPECT_FALSE(options.sleepAfterTuning);
    EXPECT_TRUE(options.verboseTuning);
    EXPECT_TRUE(options.cachePath.empty());
    EXPECT_TRUE(options.reservedFlag2);
    EXPECT_FALSE(options.shapeInferenceOnly);

    // The compilation refers to the device it was made from and starts with default options, no
    // flat convolution layout and FlatConvOnlyIfFlat off.
    DnnDevice<DnnDeviceKindCPU> device;
    DnnCompilation compilation(device);
    EXPECT_EQ(&compilation.Device(), &device);
    EXPECT_EQ(compilation.Options().threadCount, 1);
    EXPECT_EQ(compilation.FlatConvLayout(), TensorLayoutKindNoLayout);
    EXPECT_FALSE(compilation.FlatConvOnlyIfFlat());
}

} // namespace dnn_kernel_registry_test
} // namespace test
} // namespace dnn
} // namespace kova
