// The reference kernel sets: which kernel the registry makes for an operator
// after a set ran (entries by layout and data kind, the any-kind fallback,
// layouts a set leaves without a kernel), and that a set run twice changes
// nothing.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "Support/KvTestDynamicType.h"

namespace kova {
namespace dnn {
namespace test {
namespace kernel_set_test {

using FpNCHW32 = DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>;
using FpNHWC32 = DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNHWC, float>;
using FpNHWC16 = DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNHWC, KvFloat::Float16>;
using FpBlocked32 = DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHWcB, float>;
using GeNHWCc4 = DnnGeKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNHWCc4>;

// The class of the kernel the registry makes; "none" without an entry.
std::string KernelFor(const DnnCpuDevice& device, int kind, int layout, int dataKind) {
    // KernelFor builds a bare operator with only a name, a kind and a CPU physical layout, because
    // the registry lookup is keyed on these. The kernel is only created here, never compiled, so
    // no operands are needed.
    DnnOperator op;
    op.name = "op";
    op.kind = kind;
    op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
    // The unique_ptr frees the created kernel. A null pointer means the device has no entry for
    // this placement, which is reported as "none" so the rows can expect a miss.
    std::unique_ptr<DnnKernelBase> kernel(device.CreateKernel(op));
    // DynamicType gives the most derived class of the created kernel, so its name can be compared
    // with Name<K>() for the class a row expects.
    return kernel ? kova::test::DynamicType(*kernel).name() : "none";
}

// Name<K> is the typeid name of the static type K, built by the same implementation as the dynamic
// names it is compared with, so equal strings mean the same kernel class.
template<typename K>
std::string Name() {
    return typeid(K).name();
}

// Row describes one placement: the set to run, the operator kind, layout and data kind to ask for,
// and the expected class name or "none".
struct Row {
    const char* what;
    void (*set)(DnnCpuDevice&);
    int kind;
    int layout;
    int dataKind;
    std::string expected;
};

// Each row checks one lookup: an exact hit, a fallback to an any-kind or any-layout kernel, or a
// miss. A miss pins down that the set leaves that placement without a kernel.
TEST(RefKernelSets, RegistryMakesTheSetsKernelForEachPlacement) {
    const std::string none = "none";
    const Row rows[] = {
        {"fp32 Concat on NCHW: the fp32 entry", &FpNCHW32::Register, OperatorKindConcat, TensorLayoutKindNCHW,
         StorageDataKindFloat32, Name<CpuRefB::KerConcat>()},
        {"int32 Concat on NCHW: the any-kind entry", &FpNCHW32::Register, OperatorKindConcat, TensorLayoutKindNCHW,
         StorageDataKindInt32, Name<CpuRefB::KerConcat>()},
        {"int32 Binary on NCHW: general entry only under NoLayout", &FpNCHW32::Register, OperatorKindBinary,
         TensorLayoutKindNCHW, StorageDataKindInt32, none},
        {"int32 Binary on NoLayout", &FpNCHW32::Register, OperatorKindBinary, TensorLayoutKindNoLayout,
         StorageDataKindInt32, Name<CpuRefB::KerBinary>()},
        {"fp32 Conv2D on NCHW", &FpNCHW32::Register, OperatorKindConv2D, TensorLayoutKindNCHW, StorageDataKindFloat32,
         Name<CpuRefNCS::KerConv2D<float>>()},
        {"fp16 Conv2D on NCHW: not in the fp32 set", &FpNCHW32::Register, OperatorKindConv2D, TensorLayoutKindNCHW,
         StorageDataKindFloat16, none},
        {"fp32 Activation on NCW", &FpNCHW32::Register, OperatorKindActivation, TensorLayoutKindNCW,
         StorageDataKindFloat32, Name<CpuRefNCS::KerActivation<float>>()},
        {"fp32 Softmax on NCHW: the any-layout kernel", &FpNCHW32::Register, OperatorKindSoftmax, TensorLayoutKindNCHW,
         StorageDataKindFloat32, Name<CpuRefB::KerSoftmax<float>>()},
        {"fp32 Shape on NoLayout", &FpNCHW32::Register, OperatorKindShape, TensorLayoutKindNoLayout,
         StorageDataKindFloat32, Name<CpuRefB::KerShape>()},
        {"fp32 Conv2D on NHWC", &FpNHWC32::Register, OperatorKindConv2D, TensorLayoutKindNHWC, StorageDataKindFloat32,
         Name<CpuRefNSC::KerConv2D<float>>()},
        {"fp16 Pooling2D on NHWC", &FpNHWC16::Register, OperatorKindPooling2D, TensorLayoutKindNHWC,
         StorageDataKindFloat16, Name<CpuRefNSC::KerPooling2D<KvFloat::Float16>>()},
        {"fp32 DepthToSpace on NHWC", &FpNHWC32::Register, OperatorKindDepthToSpace, TensorLayoutKindNHWC,
         StorageDataKindFloat32, Name<CpuRefNSC::KerDepthToSpace>()},
        {"InstanceNorm on NWC: none", &FpNHWC32::Register, OperatorKindInstanceNorm, TensorLayoutKindNWC,
         StorageDataKindFloat32, none},
        {"InstanceNorm on NCW", &FpNCHW32::Register, OperatorKindInstanceNorm, TensorLayoutKindNCW,
         StorageDataKindFloat32, Name<CpuRefNCS::KerInstNorm<float>>()},
        {"Conv3D on NCDHW", &FpNCHW32::Register, OperatorKindConv3D, TensorLayoutKindNCDHW, StorageDataKindFloat32,
         Name<CpuRefNCS::KerConv3D<float>>()},
        {"Conv3DTranspose on NCDHW: none", &FpNCHW32::Register, OperatorKindConv3DTranspose, TensorLayoutKindNCDHW,
         StorageDataKindFloat32, none},
        {"Conv2DTranspose on NCHW", &FpNCHW32::Register, OperatorKindConv2DTranspose, TensorLayoutKindNCHW,
         StorageDataKindFloat32, Name<CpuRefNCS::KerConv2DTrans<float>>()},
        {"FakeQuantize on NCHW: the any-layout kernel", &FpNCHW32::Register, OperatorKindFakeQuantize,
         TensorLayoutKindNCHW, StorageDataKindFloat32, Name<CpuRefB::KerFakeQuant<float>>()},
        {"fp16 Conv1DTranspose on NWC", &FpNHWC16::Register, OperatorKindConv1DTranspose, TensorLayoutKindNWC,
         StorageDataKindFloat16, Name<CpuRefNSC::KerConv1DTrans<KvFloat::Float16>>()},
        {"GroupNorm on NHWC", &FpNHWC32::Register, OperatorKindGroupNorm, TensorLayoutKindNHWC, StorageDataKindFloat32,
         Name<CpuRefNSC::KerGroupNorm<float>>()},
        {"Pooling1D on NCWcB", &FpBlocked32::Register, OperatorKindPooling1D, TensorLayoutKindNCWcB,
         StorageDataKindFloat32, Name<CpuRefNCScB::KerPooling1D<float>>()},
        {"Scale on NCHWcB: the blocked kernel", &FpBlocked32::Register, OperatorKindScale, TensorLayoutKindNCHWcB,
         StorageDataKindFloat32, Name<CpuRefNCScB::KerScale<float>>()},
        {"Normalize on NCHWcB", &FpBlocked32::Register, OperatorKindNormalize, TensorLayoutKindNCHWcB,
         StorageDataKindFloat32, Name<CpuRefNCScB::KerNormalize<float>>()},
        {"GroupNorm on NCWcB: none", &FpBlocked32::Register, OperatorKindGroupNorm, TensorLayoutKindNCWcB,
         StorageDataKindFloat32, none},
        {"Activation on NCHWcB: none", &FpBlocked32::Register, OperatorKindActivation, TensorLayoutKindNCHWcB,
         StorageDataKindFloat32, none},
        {"Activation on NCWcB: the any-layout kernel", &FpBlocked32::Register, OperatorKindActivation,
         TensorLayoutKindNCWcB, StorageDataKindFloat32, Name<CpuRefB::KerActivation<float>>()},
        {"Binary on NCHWcB", &FpBlocked32::Register, OperatorKindBinary, TensorLayoutKindNCHWcB, StorageDataKindFloat32,
         Name<CpuRefNCScB::KerBinary>()},
        {"int32 Binary on NCHWcB: blocked sets register with the set's kind", &FpBlocked32::Register,
         OperatorKindBinary, TensorLayoutKindNCHWcB, StorageDataKindInt32, none},
        {"CropAndResize on NCHWcB: none", &FpBlocked32::Register, OperatorKindCropAndResize, TensorLayoutKindNCHWcB,
         StorageDataKindFloat32, none},
        {"Concat on NHWCc4", &GeNHWCc4::Register, OperatorKindConcat, TensorLayoutKindNHWCc4, StorageDataKindInt8,
         Name<CpuRefNSCcB::KerConcat>()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh device for each row means only this row's set has registered, so a hit or a
        // "none" is down to that set alone.
        DnnCpuDevice device;
        row.set(device);
        EXPECT_EQ(KernelFor(device, row.kind, row.layout, row.dataKind), row.expected);
    }
}

// Each set is registered once and every registry key is recorded with the class its creator makes.
// The set is then run again on the same device, and the test checks that no key was added and that
// no entry now makes a different class.
TEST(RefKernelSets, RunningASetTwiceChangesNothing) {
    for (void (*set)(DnnCpuDevice&) :
         {&FpNCHW32::Register, &FpNHWC16::Register, &FpBlocked32::Register, &GeNHWCc4::Register}) {
        DnnCpuDevice device;
        set(device);
        // Keys map to class names. If the second run brought in a key that was not recorded,
        // once.at() throws, and gtest reports that as a failure.
        std::map<int32_t, std::string> once;
        for (const auto& entry : device.KernelRegistry()) {
            std::unique_ptr<DnnKernelBase> kernel(entry.second.creator());
            // ASSERT because a creator that returns null would otherwise be dereferenced by
            // DynamicType.
            ASSERT_TRUE(kernel);
            once[entry.first] = kova::test::DynamicType(*kernel).name();
        }
        // A set that registered nothing would let the comparison below pass with nothing checked.
        ASSERT_FALSE(once.empty());
        set(device);
        // The size check catches added entries. The loop below catches an entry replaced by
        // another kernel class under the same key.
        ASSERT_EQ(device.KernelRegistry().size(), once.size());
        for (const auto& entry : device.KernelRegistry()) {
            std::unique_ptr<DnnKernelBase> kernel(entry.second.creator());
            ASSERT_TRUE(kernel);
            EXPECT_EQ(once.at(entry.first), kova::test::DynamicType(*kernel).name());
        }
    }
}

} // namespace kernel_set_test
} // namespace test
} // namespace dnn
} // namespace kova
