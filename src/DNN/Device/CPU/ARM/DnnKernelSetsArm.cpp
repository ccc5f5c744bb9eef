/*
 * Holds each ARM kernel set's own rows as static tables and hands them out by layout family and by
 * element type or data kind. The registerer templates in the header apply a set's registrations
 * and then its removals to the device. The row macros turn an operator kind, layout and data kind
 * into a DnnKernelSetRow whose apply pointer is either a kernel registerer or Remove.
 * RegisterArmKernelSets drives the whole sequence: the float sets for fp32, for fp16 only when
 * supported, then the int8 NHWCc4 set. It also reports the layouts operators should take.
 */
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"

#include "DNN/Device/CPU/ARM/Kernels/FP/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerElementWise.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerFakeQuant.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerFullCon.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerLayerNorm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerMatMul.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerRecurrent.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerSoftmax.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerElementWise.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerPooling.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerResizeShuffle.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerCropAndResize.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerPooling.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerResizeShuffle.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerArgMaxMin.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerPermute.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerWhere.h"
#include "DNN/Device/CPU/ARM/Kernels/General/NCScB/KerBinary.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerElementWise.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerFullCon.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerMatMul.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerReLayout.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerSoftmax.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerBinary.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvTrans.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerPooling.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerResizeShuffle.h"
#include "DNN/KvDnnDeviceImpl.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace {

using Half = KvFloat::Float16;
// kAny keys rows that serve every data kind of a layout; kS8 keys rows that serve only int8
// tensors.
constexpr int32_t kAny = StorageDataKindAny;
constexpr int32_t kS8 = StorageDataKindInt8;

// Has the apply signature of DnnKernelSetRow, so a removal is just another row. It unregisters the
// entry of Kind at the exact layout and data kind of the placement.
template<int Kind>
void Remove(DnnCpuDevice& device, const DnnPhyscLayout& placement) {
    device.UnregisterKernel<Kind, 0>(placement);
}

// The count comes from the array type, so adding a row to a table needs no count change;
// kS8NoLayout, for example, gives count 5.
template<size_t N>
DnnKernelSetRowList List(const DnnKernelSetRow (&rows)[N]) {
    return DnnKernelSetRowList{rows, N};
}

// Rows: the kernel namespace, the operator kind, the layout, and the data
// kind (general and int8 rows) or element type (float rows).
#define GE(NS, KIND, LAYOUT, DATA)                                                                                     \
    DnnKernelSetRow {                                                                                                  \
        OperatorKind##KIND, TensorLayoutKind##LAYOUT, DATA,                                                            \
            &NS::GeKernelRegisterer<OperatorKind##KIND, true>::Register                                                \
    }
// The data kind comes from refsets::FpKind<TYPE>(), so the float and half rows of one operator and
// layout sit on different keys.
#define FP(NS, KIND, LAYOUT, TYPE)                                                                                     \
    DnnKernelSetRow {                                                                                                  \
        OperatorKind##KIND, TensorLayoutKind##LAYOUT, refsets::FpKind<TYPE>(),                                         \
            &NS::FpKernelRegisterer<OperatorKind##KIND, TYPE, true>::Register                                          \
    }
#define S8(NS, KIND, LAYOUT, DATA)                                                                                     \
    DnnKernelSetRow {                                                                                                  \
        OperatorKind##KIND, TensorLayoutKind##LAYOUT, DATA,                                                            \
            &NS::S8KernelRegisterer<OperatorKind##KIND, true>::Register                                                \
    }
// Removals are keyed the same way as float rows, so a float REMOVE never touches the half entry of
// the same kind and layout, and the reverse.
#define REMOVE(KIND, LAYOUT, TYPE)                                                                                     \
    DnnKernelSetRow {                                                                                                  \
        OperatorKind##KIND, TensorLayoutKind##LAYOUT, refsets::FpKind<TYPE>(), &Remove<OperatorKind##KIND>             \
    }

// The general kernels on every data kind of a layout (0 for "*").
#define ARM_GENERAL_ROWS(LAYOUT, DATA)                                                                                 \
    GE(ArmB, ArgMaxMin, LAYOUT, DATA), GE(ArmB, Binary, LAYOUT, DATA), GE(ArmB, Concat, LAYOUT, DATA),                 \
        GE(ArmB, Permute, LAYOUT, DATA), GE(ArmB, Unary, LAYOUT, DATA), GE(ArmB, Where, LAYOUT, DATA)

// The general kernels on NoLayout for every data kind, plus the int8 ReLayout kernel, which is
// applied whenever this general set runs.
const DnnKernelSetRow kGeneralNoLayout[] = {
    ARM_GENERAL_ROWS(NoLayout, kAny),
    S8(ArmBs8, ReLayout, NoLayout, kAny),
};

// The float NoLayout rows of element type TYPE.
#define ARM_FP_NOLAYOUT_ROWS(TYPE)                                                                                     \
    FP(ArmB, Activation, NoLayout, TYPE), FP(ArmB, ElementWise, NoLayout, TYPE),                                       \
        FP(ArmB, FakeQuantize, NoLayout, TYPE), FP(ArmB, FullyConnected, NoLayout, TYPE),                              \
        FP(ArmB, Gru, NoLayout, TYPE), FP(ArmB, LayerNorm, NoLayout, TYPE), FP(ArmB, Lstm, NoLayout, TYPE),            \
        FP(ArmB, MatMul, NoLayout, TYPE), FP(ArmB, Softmax, NoLayout, TYPE)

// The float and half tables hold the same nine kinds and differ only in the element type of their
// keys.
const DnnKernelSetRow kFpNoLayoutFp32[] = {ARM_FP_NOLAYOUT_ROWS(float)};
const DnnKernelSetRow kFpNoLayoutFp16[] = {ARM_FP_NOLAYOUT_ROWS(Half)};

// The any-layout rows of one channel-first layout.
#define ARM_CHANNEL_FIRST_LAYOUT_ROWS(LAYOUT, TYPE)                                                                    \
    FP(ArmB, FakeQuantize, LAYOUT, TYPE), FP(ArmB, LayerNorm, LAYOUT, TYPE), FP(ArmB, Softmax, LAYOUT, TYPE),          \
        ARM_GENERAL_ROWS(LAYOUT, refsets::FpKind<TYPE>())
// NCHW gets the general kernels twice: once on kAny and once on this type's data kind. NCW and
// NCHW each get FakeQuantize, LayerNorm and Softmax too.
#define ARM_CHANNEL_FIRST_ROWS(TYPE)                                                                                   \
    ARM_GENERAL_ROWS(NCHW, kAny), ARM_CHANNEL_FIRST_LAYOUT_ROWS(NCW, TYPE), ARM_CHANNEL_FIRST_LAYOUT_ROWS(NCHW, TYPE)

// The channel-first fp32 set registers the ARM channel-first Activation and
// ElementWise kernels right after its starting sets and removes them again
// with the heavy kinds, so those keys end empty and the layout passes move
// such operators to a layout that has a kernel for them (the kernels stay
// tested on their own). The fp16 set neither registers nor removes them.
const DnnKernelSetRow kChannelFirstFp32[] = {
    FP(ArmNCS, Activation, NCW, float),
    FP(ArmNCS, Activation, NCHW, float),
    FP(ArmNCS, ElementWise, NCHW, float),
    ARM_CHANNEL_FIRST_ROWS(float),
};
const DnnKernelSetRow kChannelFirstFp16[] = {ARM_CHANNEL_FIRST_ROWS(Half)};
// The Activation and ElementWise rows undo registrations that kChannelFirstFp32 makes. The other
// kinds have no row in that table, so their removals can only drop entries that earlier sets left,
// such as the reference NCHW set this set starts with.
const DnnKernelSetRow kChannelFirstFp32Removals[] = {
    REMOVE(Crop, NCHW, float),          REMOVE(ShuffleChannel, NCHW, float), REMOVE(Activation, NCW, float),
    REMOVE(Conv1D, NCW, float),         REMOVE(Conv1DTranspose, NCW, float), REMOVE(Pooling1D, NCW, float),
    REMOVE(Activation, NCHW, float),    REMOVE(Conv2D, NCHW, float),         REMOVE(Conv2DTranspose, NCHW, float),
    REMOVE(CropAndResize, NCHW, float), REMOVE(ElementWise, NCHW, float),    REMOVE(GlobalPooling, NCHW, float),
    REMOVE(GroupNorm, NCHW, float),     REMOVE(InstanceNorm, NCHW, float),   REMOVE(Normalize, NCHW, float),
    REMOVE(Pooling2D, NCHW, float),     REMOVE(Resize2D, NCHW, float),
};
// The fp32 removal list without its three Activation and ElementWise rows, because
// kChannelFirstFp16 never registers those.
const DnnKernelSetRow kChannelFirstFp16Removals[] = {
    REMOVE(Crop, NCHW, Half),
    REMOVE(ShuffleChannel, NCHW, Half),
    REMOVE(Conv1D, NCW, Half),
    REMOVE(Conv1DTranspose, NCW, Half),
    REMOVE(Pooling1D, NCW, Half),
    REMOVE(Conv2D, NCHW, Half),
    REMOVE(Conv2DTranspose, NCHW, Half),
    REMOVE(CropAndResize, NCHW, Half),
    REMOVE(GlobalPooling, NCHW, Half),
    REMOVE(GroupNorm, NCHW, Half),
    REMOVE(InstanceNorm, NCHW, Half),
    REMOVE(Normalize, NCHW, Half),
    REMOVE(Pooling2D, NCHW, Half),
    REMOVE(Resize2D, NCHW, Half),
};

// NCWcB gets nine rows and NCHWcB eleven. Binary and Unary use general registerers keyed on this
// type's data kind, so in these layouts they serve only tensors of TYPE. FakeQuantize and Unary
// come from ArmB rather than ArmNCScB.
#define ARM_BLOCKED_ROWS(TYPE)                                                                                         \
    FP(ArmNCScB, Activation, NCWcB, TYPE), FP(ArmNCScB, Conv1D, NCWcB, TYPE),                                          \
        FP(ArmNCScB, Conv1DTranspose, NCWcB, TYPE), FP(ArmNCScB, ElementWise, NCWcB, TYPE),                            \
        FP(ArmNCScB, GlobalPooling, NCWcB, TYPE), FP(ArmNCScB, Pooling1D, NCWcB, TYPE),                                \
        GE(ArmNCScB, Binary, NCWcB, refsets::FpKind<TYPE>()), FP(ArmB, FakeQuantize, NCWcB, TYPE),                     \
        GE(ArmB, Unary, NCWcB, refsets::FpKind<TYPE>()), FP(ArmNCScB, Activation, NCHWcB, TYPE),                       \
        FP(ArmNCScB, Conv2D, NCHWcB, TYPE), FP(ArmNCScB, Conv2DTranspose, NCHWcB, TYPE),                               \
        FP(ArmNCScB, ElementWise, NCHWcB, TYPE), FP(ArmNCScB, GlobalPooling, NCHWcB, TYPE),                            \
        FP(ArmNCScB, Pooling2D, NCHWcB, TYPE), FP(ArmNCScB, Resize2D, NCHWcB, TYPE),                                   \
        FP(ArmNCScB, ShuffleChannel, NCHWcB, TYPE), GE(ArmNCScB, Binary, NCHWcB, refsets::FpKind<TYPE>()),             \
        FP(ArmB, FakeQuantize, NCHWcB, TYPE), GE(ArmB, Unary, NCHWcB, refsets::FpKind<TYPE>())
// Channel-last entries exist to remove only when a channel-last set ran
// before on the same device.
#define ARM_BLOCKED_REMOVALS(TYPE)                                                                                     \
    REMOVE(Activation, NWC, TYPE), REMOVE(Conv1D, NWC, TYPE), REMOVE(Conv1DTranspose, NWC, TYPE),                      \
        REMOVE(Pooling1D, NWC, TYPE), REMOVE(Conv2D, NHWC, TYPE), REMOVE(Conv2DTranspose, NHWC, TYPE),                 \
        REMOVE(Activation, NHWC, TYPE), REMOVE(CropAndResize, NHWC, TYPE), REMOVE(ElementWise, NHWC, TYPE),            \
        REMOVE(GlobalPooling, NHWC, TYPE), REMOVE(Pooling2D, NHWC, TYPE), REMOVE(Resize2D, NHWC, TYPE),                \
        REMOVE(ShuffleChannel, NHWC, TYPE)

// The blocked fp32 and fp16 sets share one row list and one removal list, differing only in
// element type.
const DnnKernelSetRow kBlockedFp32[] = {ARM_BLOCKED_ROWS(float)};
const DnnKernelSetRow kBlockedFp16[] = {ARM_BLOCKED_ROWS(Half)};
const DnnKernelSetRow kBlockedFp32Removals[] = {ARM_BLOCKED_REMOVALS(float)};
const DnnKernelSetRow kBlockedFp16Removals[] = {ARM_BLOCKED_REMOVALS(Half)};

// The channel-last fp32 set keeps all its ARM kernels (no removals); the
// fp16 set has no channel-last ARM kernels of its own and removes the
// reference ones of the heavy kinds.
const DnnKernelSetRow kChannelLastFp32[] = {
    FP(ArmNSC, Activation, NWC, float),      FP(ArmNSC, Conv1D, NWC, float),
    FP(ArmNSC, Conv1DTranspose, NWC, float), FP(ArmNSC, GlobalPooling, NWC, float),
    FP(ArmNSC, Pooling1D, NWC, float),       FP(ArmB, FakeQuantize, NWC, float),
    FP(ArmB, Softmax, NWC, float),           FP(ArmNSC, Activation, NHWC, float),
    FP(ArmNSC, Conv2D, NHWC, float),         FP(ArmNSC, Conv2DTranspose, NHWC, float),
    FP(ArmNSC, CropAndResize, NHWC, float),  FP(ArmNSC, ElementWise, NHWC, float),
    FP(ArmNSC, GlobalPooling, NHWC, float),  FP(ArmNSC, Pooling2D, NHWC, float),
    FP(ArmNSC, Resize2D, NHWC, float),       FP(ArmNSC, ShuffleChannel, NHWC, float),
    FP(ArmB, FakeQuantize, NHWC, float),     FP(ArmB, Softmax, NHWC, float),
};
// The only fp16 channel-last ARM rows are FakeQuantize and Softmax from ArmB, on NWC and NHWC.
const DnnKernelSetRow kChannelLastFp16[] = {
    FP(ArmB, FakeQuantize, NWC, Half),
    FP(ArmB, Softmax, NWC, Half),
    FP(ArmB, FakeQuantize, NHWC, Half),
    FP(ArmB, Softmax, NHWC, Half),
};
// No row in kChannelLastFp16 registers any of these kinds, so each removal drops an entry an
// earlier set made, such as the reference NHWC set run first. Conv3D on NDHWC is removed here and
// by no other table.
const DnnKernelSetRow kChannelLastFp16Removals[] = {
    REMOVE(Activation, NWC, Half),     REMOVE(Conv1D, NWC, Half),        REMOVE(Conv1DTranspose, NWC, Half),
    REMOVE(Pooling1D, NWC, Half),      REMOVE(Crop, NHWC, Half),         REMOVE(ShuffleChannel, NHWC, Half),
    REMOVE(Activation, NHWC, Half),    REMOVE(Conv2D, NHWC, Half),       REMOVE(Conv2DTranspose, NHWC, Half),
    REMOVE(CropAndResize, NHWC, Half), REMOVE(ElementWise, NHWC, Half),  REMOVE(GlobalPooling, NHWC, Half),
    REMOVE(GroupNorm, NHWC, Half),     REMOVE(InstanceNorm, NHWC, Half), REMOVE(Normalize, NHWC, Half),
    REMOVE(Pooling2D, NHWC, Half),     REMOVE(Resize2D, NHWC, Half),     REMOVE(Conv3D, NDHWC, Half),
};

// ReLayout is keyed on kAny here, as in kGeneralNoLayout, so either set alone provides it; the
// other int8 kernels take only kS8.
const DnnKernelSetRow kS8NoLayout[] = {
    S8(ArmBs8, Activation, NoLayout, kS8),     S8(ArmBs8, ElementWise, NoLayout, kS8),
    S8(ArmBs8, FullyConnected, NoLayout, kS8), S8(ArmBs8, MatMul, NoLayout, kS8),
    S8(ArmBs8, ReLayout, NoLayout, kAny),
};

// Although the set is named for NHWCc4, it also registers NWCc4 kernels and a Softmax on plain
// NHWC. ElementWise comes from ArmBs8 rather than ArmNSCc4s8.
const DnnKernelSetRow kS8NHWCc4[] = {
    S8(ArmNSCc4s8, Activation, NHWCc4, kS8),    S8(ArmNSCc4s8, Binary, NHWCc4, kS8),
    S8(ArmNSCc4s8, Conv2D, NHWCc4, kS8),        S8(ArmNSCc4s8, Conv2DTranspose, NHWCc4, kS8),
    S8(ArmNSCc4s8, GlobalPooling, NHWCc4, kS8), S8(ArmNSCc4s8, Pooling2D, NHWCc4, kS8),
    S8(ArmNSCc4s8, Resize2D, NHWCc4, kS8),      S8(ArmNSCc4s8, ShuffleChannel, NHWCc4, kS8),
    S8(ArmNSCc4s8, Activation, NWCc4, kS8),     S8(ArmNSCc4s8, Conv1D, NWCc4, kS8),
    S8(ArmBs8, ElementWise, NHWCc4, kS8),       S8(ArmBs8, ElementWise, NWCc4, kS8),
    S8(ArmBs8, Softmax, NHWC, kS8),
};

#undef ARM_GENERAL_ROWS
#undef ARM_FP_NOLAYOUT_ROWS
#undef ARM_CHANNEL_FIRST_LAYOUT_ROWS
#undef ARM_CHANNEL_FIRST_ROWS
#undef ARM_BLOCKED_ROWS
#undef ARM_BLOCKED_REMOVALS
#undef GE
#undef FP
#undef S8
#undef REMOVE

} // namespace

// The general set has no removals: the empty list has a null first pointer and count 0, so Apply's
// removal loop runs zero times.
DnnArmKernelSetRows GetArmGeneralKernelSetRows() {
    return {List(kGeneralNoLayout), {}};
}

// The NCW and NWC rows belong to the NCHW and NHWC families. A family outside these four, NHWCc4
// for example, returns two empty lists, and applying them changes nothing.
template<>
DnnArmKernelSetRows GetArmFpKernelSetRows<float>(ETensorLayoutKind family) {
    switch (family) {
    case TensorLayoutKindNoLayout: return {List(kFpNoLayoutFp32), {}};
    case TensorLayoutKindNCHW: return {List(kChannelFirstFp32), List(kChannelFirstFp32Removals)};
    case TensorLayoutKindNCHWcB: return {List(kBlockedFp32), List(kBlockedFp32Removals)};
    case TensorLayoutKindNHWC: return {List(kChannelLastFp32), {}};
    default: return {};
    }
}

// The same four families as fp32. Unlike fp32, NHWC here comes with removals.
template<>
DnnArmKernelSetRows GetArmFpKernelSetRows<KvFloat::Float16>(ETensorLayoutKind family) {
    switch (family) {
    case TensorLayoutKindNoLayout: return {List(kFpNoLayoutFp16), {}};
    case TensorLayoutKindNCHW: return {List(kChannelFirstFp16), List(kChannelFirstFp16Removals)};
    case TensorLayoutKindNCHWcB: return {List(kBlockedFp16), List(kBlockedFp16Removals)};
    case TensorLayoutKindNHWC: return {List(kChannelLastFp16), List(kChannelLastFp16Removals)};
    default: return {};
    }
}

// int8 rows exist only for NoLayout and NHWCc4; the NHWCc4 entry carries no removals.
DnnArmKernelSetRows GetArmS8KernelSetRows(ETensorLayoutKind family) {
    switch (family) {
    case TensorLayoutKindNoLayout: return {List(kS8NoLayout), {}};
    case TensorLayoutKindNHWCc4: return {List(kS8NHWCc4), {}};
    default: return {};
    }
}

namespace {

// Each Register call reruns the reference set of its family and the whole ARM NoLayout chain for
// T, so the NoLayout float and general rows are applied once per call here. The NCHW, NCHWcB, NHWC
// order follows the removal reach the header describes.
template<typename T>
void RegisterArmFloatSets(DnnCpuDevice& device) {
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHW, T>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHWcB, T>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNHWC, T>::Register(device);
}

} // namespace

bool RegisterArmKernelSets(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                           bool& fp16Supported) {
    // Returns before touching the device or any output argument, so on false the three references
    // keep the caller's values.
    const DnnCpuDevice::CpuImpl* impl = device.GetCpuImpl();
    if (impl == nullptr || impl->GetDnnImplKind() != DnnImplKindArm) return false;
    RegisterArmFloatSets<float>(device);
    // fp16Supported is written only after the implementation check. The half sets follow only when
    // it is true.
    fp16Supported = impl->SupportFp16Arith();
    if (fp16Supported) RegisterArmFloatSets<KvFloat::Float16>(device);
    // This registerer runs the reference general NHWCc4 set and the ARM int8 NoLayout rows before
    // its own NHWCc4 rows.
    DnnS8KernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNHWCc4>::Register(device);
    // These are the layouts the caller should ask int8 and float operators to take.
    int8Layout = TensorLayoutKindNHWCc4;
    floatLayout = TensorLayoutKindNCHWcB;
    return true;
}

} // namespace dnn
} // namespace kova
