/*
 * Defines the reference kernel sets as specialisations of the CPU set registerers, keyed by
 * implementation kind, a selector S and a layout. Each specialisation builds CPU placements from a
 * layout kind and a data kind, then registers kernels through the per-namespace registerers.
 * refsets::Reg drops, at compile time, every operator kind the selector S does not choose. The
 * float sets first run the NoLayout float set, which itself first runs the NoLayout general set,
 * and then add their layout-specific kernels.
 */
#pragma once

// The reference kernel sets: general (NoLayout, NHWCc4) and float (NoLayout,
// channel-first, channel-last, channel-blocked) for fp32 and fp16. The
// devices that calculate model shapes run the fp32 channel-first set; the
// full ARM sets run the reference set of their family first and register
// their own kernels over it.

#include "DNN/Device/CPU/DnnKernelSets.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerActivation.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerBatchNorm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerChannelNorm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvTrans.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvolution.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFakeQuant.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFullCon.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerLayerNorm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerPooling.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerRecurrent.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerScale.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerSoftmax.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerConv2D.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerResize2D.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCScB/KerAffine.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerConv2D.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerResize2D.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerArgMaxMin.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCast.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConst.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConstOfShape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCumSum.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerExpand.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerFlatten.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerGather.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerGatherElements.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPermute.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerRange.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReLayout.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReduce.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReshape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerScatterND.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerShape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSlice.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSplit.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSqueeze.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerTile.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnsqueeze.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerWhere.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCS/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCS/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerSplit.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerDepthToSpace.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerSplit.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace refsets {

// Every reference placement is on the CPU; only the layout kind and data kind vary between
// registrations.
inline DnnPhyscLayout Cpu(ETensorLayoutKind layout, int dataKind) {
    return DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
}

template<typename T>
constexpr int FpKind() {
    // A two-byte element type maps to fp16 and any other size to fp32: KvFloat::Float16 gives
    // StorageDataKindFloat16, float gives StorageDataKindFloat32.
    return sizeof(T) == 2 ? StorageDataKindFloat16 : StorageDataKindFloat32;
}

// Registers through `Registerer` when the selector chooses `Kind`.
template<typename Selector, int Kind, typename Registerer>
void Reg(DnnCpuDevice& device, const DnnPhyscLayout& placement) {
    // Because of if constexpr, a kind the selector rejects never has its Register call
    // instantiated. A registerer with no specialisation for that kind therefore still compiles.
    // Selector::Chooses must be usable in a constant expression.
    if constexpr (Selector::Chooses(Kind)) Registerer::Register(device, placement);
}

} // namespace refsets

// Both macros rely on S, device and placement (and T for KOVA_REF_FP) being in the enclosing
// scope. KIND is pasted onto OperatorKind, so KOVA_REF_GE(CpuRefB, Concat) uses OperatorKindConcat
// and CpuRefB's general registerer of it.
#define KOVA_REF_GE(NS, KIND)                                                                                          \
    refsets::Reg<S, OperatorKind##KIND, NS::GeKernelRegisterer<OperatorKind##KIND, true>>(device, placement)
#define KOVA_REF_FP(NS, KIND)                                                                                          \
    refsets::Reg<S, OperatorKind##KIND, NS::FpKernelRegisterer<OperatorKind##KIND, T, true>>(device, placement)

// General set for any layout: it has no element type, and every kernel is placed with
// StorageDataKindAny.
template<typename S>
struct DnnGeKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNoLayout> {
    static void Register(DnnCpuDevice& device) {
        // StorageDataKindAny lets one registration serve tensors of every data kind under
        // NoLayout.
        const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNoLayout, StorageDataKindAny);
        KOVA_REF_GE(CpuRefB, ArgMaxMin);
        KOVA_REF_GE(CpuRefB, Binary);
        KOVA_REF_GE(CpuRefB, Cast);
        KOVA_REF_GE(CpuRefB, Concat);
        KOVA_REF_GE(CpuRefB, Const);
        KOVA_REF_GE(CpuRefB, ConstOfShape);
        KOVA_REF_GE(CpuRefB, Crop);
        KOVA_REF_GE(CpuRefB, CumSum);
        KOVA_REF_GE(CpuRefB, Expand);
        KOVA_REF_GE(CpuRefB, Flatten);
        KOVA_REF_GE(CpuRefB, Gather);
        KOVA_REF_GE(CpuRefB, GatherElements);
        KOVA_REF_GE(CpuRefB, Pad);
        KOVA_REF_GE(CpuRefB, Permute);
        KOVA_REF_GE(CpuRefB, Range);
        KOVA_REF_GE(CpuRefB, Reduce);
        KOVA_REF_GE(CpuRefB, ReLayout);
        KOVA_REF_GE(CpuRefB, Reshape);
        KOVA_REF_GE(CpuRefB, ScatterND);
        KOVA_REF_GE(CpuRefB, Shape);
        KOVA_REF_GE(CpuRefB, Slice);
        KOVA_REF_GE(CpuRefB, Split);
        KOVA_REF_GE(CpuRefB, Squeeze);
        KOVA_REF_GE(CpuRefB, Tile);
        KOVA_REF_GE(CpuRefB, Unary);
        KOVA_REF_GE(CpuRefB, Unsqueeze);
        KOVA_REF_GE(CpuRefB, Where);
    }
};

template<typename S>
struct DnnGeKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNHWCc4> {
    static void Register(DnnCpuDevice& device) {
        // Under NHWCc4 the general set has only the channel-last blocked Concat, Pad and Split,
        // each of any data kind.
        const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNHWCc4, StorageDataKindAny);
        KOVA_REF_GE(CpuRefNSCcB, Concat);
        KOVA_REF_GE(CpuRefNSCcB, Pad);
        KOVA_REF_GE(CpuRefNSCcB, Split);
    }
};

template<typename S, typename T>
struct DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNoLayout, T> {
    static void Register(DnnCpuDevice& device) {
        // The general NoLayout kernels come first, still registered with StorageDataKindAny; the
        // float kernels below are then added with T's data kind.
        DnnGeKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNoLayout>::Register(device);
        // For T = float this placement is (NoLayout, CPU, Float32); for KvFloat::Float16 it is
        // (NoLayout, CPU, Float16).
        const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNoLayout, refsets::FpKind<T>());
        KOVA_REF_FP(CpuRefB, Activation);
        KOVA_REF_FP(CpuRefB, BatchNorm);
        KOVA_REF_FP(CpuRefB, Bias);
        KOVA_REF_FP(CpuRefB, Dropout);
        KOVA_REF_FP(CpuRefB, ElementWise);
        KOVA_REF_FP(CpuRefB, FakeQuantize);
        KOVA_REF_FP(CpuRefB, FullyConnected);
        KOVA_REF_FP(CpuRefB, Gru);
        KOVA_REF_FP(CpuRefB, LayerNorm);
        KOVA_REF_FP(CpuRefB, LpNorm);
        KOVA_REF_FP(CpuRefB, Lstm);
        KOVA_REF_FP(CpuRefB, MatMul);
        KOVA_REF_FP(CpuRefB, Rnn);
        KOVA_REF_FP(CpuRefB, Scale);
        KOVA_REF_FP(CpuRefB, Softmax);
    }
};

namespace refsets {

// The any-layout kernels each image layout of a float set serves directly.
template<typename S, typename T>
void RegisterImageCommon(DnnCpuDevice& device, const DnnPhyscLayout& placement) {
    // Uses the caller's placement unchanged, so these any-layout kernels are registered under the
    // image layout kind and the set's float data kind rather than NoLayout.
    KOVA_REF_GE(CpuRefB, Binary);
    KOVA_REF_GE(CpuRefB, Concat);
    KOVA_REF_GE(CpuRefB, Split);
    KOVA_REF_GE(CpuRefB, Unary);
    KOVA_REF_FP(CpuRefB, BatchNorm);
    KOVA_REF_FP(CpuRefB, Bias);
    KOVA_REF_FP(CpuRefB, Dropout);
    KOVA_REF_FP(CpuRefB, FakeQuantize);
    KOVA_REF_FP(CpuRefB, LayerNorm);
    KOVA_REF_FP(CpuRefB, LpNorm);
    KOVA_REF_FP(CpuRefB, Scale);
    KOVA_REF_FP(CpuRefB, Softmax);
}

} // namespace refsets

template<typename S, typename T>
struct DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNCHW, T> {
    static void Register(DnnCpuDevice& device) {
        // Includes the whole NoLayout float set and, through it, the general set before any
        // channel-first kernel.
        DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNoLayout, T>::Register(device);
        const int t = refsets::FpKind<T>();
        {
            // Crop and ShuffleChannel are general kernels, yet here they are placed with the set's
            // float data kind under NCHW only.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNCHW, t);
            KOVA_REF_GE(CpuRefNCS, Crop);
            KOVA_REF_GE(CpuRefNCS, ShuffleChannel);
        }
        {
            // The 1-D channel-first kernels are placed under NCW.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNCW, t);
            KOVA_REF_FP(CpuRefNCS, Activation);
            KOVA_REF_FP(CpuRefNCS, Conv1D);
            KOVA_REF_FP(CpuRefNCS, Conv1DTranspose);
            KOVA_REF_FP(CpuRefNCS, GlobalPooling);
            KOVA_REF_FP(CpuRefNCS, Pooling1D);
        }
        {
            // The 2-D channel-first kernels are placed under NCHW; Activation and ElementWise here
            // hand TensorLayoutKindNCS to a fused activation.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNCHW, t);
            KOVA_REF_FP(CpuRefNCS, Activation);
            KOVA_REF_FP(CpuRefNCS, Conv2D);
            KOVA_REF_FP(CpuRefNCS, Conv2DTranspose);
            KOVA_REF_FP(CpuRefNCS, CropAndResize);
            KOVA_REF_FP(CpuRefNCS, ElementWise);
            KOVA_REF_FP(CpuRefNCS, GlobalPooling);
            KOVA_REF_FP(CpuRefNCS, GroupNorm);
            KOVA_REF_FP(CpuRefNCS, InstanceNorm);
            KOVA_REF_FP(CpuRefNCS, Normalize);
            KOVA_REF_FP(CpuRefNCS, Pooling2D);
            KOVA_REF_FP(CpuRefNCS, Resize2D);
        }
        {
            // Conv3D is the only kernel placed under NCDHW.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNCDHW, t);
            KOVA_REF_FP(CpuRefNCS, Conv3D);
        }
        {
            // Concat, Pad and Slice from the any-layout family are placed under NCHW for every
            // data kind, not just the set's float kind.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNCHW, StorageDataKindAny);
            KOVA_REF_GE(CpuRefB, Concat);
            KOVA_REF_GE(CpuRefB, Pad);
            KOVA_REF_GE(CpuRefB, Slice);
        }
        {
            // Under NCW, BatchNorm uses the any-layout kernel while InstanceNorm uses the
            // channel-first one.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNCW, t);
            KOVA_REF_FP(CpuRefB, BatchNorm);
            KOVA_REF_FP(CpuRefNCS, InstanceNorm);
        }
        // Adds the twelve shared any-layout kernels (four general, eight float) under both NCW and
        // NCHW with the set's data kind.
        for (ETensorLayoutKind layout : {TensorLayoutKindNCW, TensorLayoutKindNCHW}) {
            refsets::RegisterImageCommon<S, T>(device, refsets::Cpu(layout, t));
        }
    }
};

template<typename S, typename T>
struct DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNHWC, T> {
    static void Register(DnnCpuDevice& device) {
        // Same order as the channel-first set: the NoLayout float set (and the general set) first,
        // then the channel-last kernels.
        DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNoLayout, T>::Register(device);
        const int t = refsets::FpKind<T>();
        {
            // DepthToSpace has a reference kernel only in the channel-last family, placed under
            // NHWC with the set's data kind.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNHWC, t);
            KOVA_REF_GE(CpuRefNSC, Crop);
            KOVA_REF_GE(CpuRefNSC, DepthToSpace);
            KOVA_REF_GE(CpuRefNSC, ShuffleChannel);
        }
        {
            // The 1-D channel-last kernels are placed under NWC.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNWC, t);
            KOVA_REF_FP(CpuRefNSC, Activation);
            KOVA_REF_FP(CpuRefNSC, Conv1D);
            KOVA_REF_FP(CpuRefNSC, Conv1DTranspose);
            KOVA_REF_FP(CpuRefNSC, GlobalPooling);
            KOVA_REF_FP(CpuRefNSC, Pooling1D);
        }
        {
            // The 2-D channel-last kernels are placed under NHWC; Activation and ElementWise here
            // hand TensorLayoutKindNSC to a fused activation.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNHWC, t);
            KOVA_REF_FP(CpuRefNSC, Activation);
            KOVA_REF_FP(CpuRefNSC, Conv2D);
            KOVA_REF_FP(CpuRefNSC, Conv2DTranspose);
            KOVA_REF_FP(CpuRefNSC, CropAndResize);
            KOVA_REF_FP(CpuRefNSC, ElementWise);
            KOVA_REF_FP(CpuRefNSC, GlobalPooling);
            KOVA_REF_FP(CpuRefNSC, GroupNorm);
            KOVA_REF_FP(CpuRefNSC, InstanceNorm);
            KOVA_REF_FP(CpuRefNSC, Normalize);
            KOVA_REF_FP(CpuRefNSC, Pooling2D);
            KOVA_REF_FP(CpuRefNSC, Resize2D);
        }
        {
            // Conv3D is the only kernel placed under NDHWC.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNDHWC, t);
            KOVA_REF_FP(CpuRefNSC, Conv3D);
        }
        {
            // Concat, Pad and Slice are placed under NHWC for every data kind.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNHWC, StorageDataKindAny);
            KOVA_REF_GE(CpuRefB, Concat);
            KOVA_REF_GE(CpuRefB, Pad);
            KOVA_REF_GE(CpuRefB, Slice);
        }
        // No instance normalisation under NWC, unlike the channel-first set.
        for (ETensorLayoutKind layout : {TensorLayoutKindNWC, TensorLayoutKindNHWC}) {
            // Adds the twelve shared any-layout kernels under both NWC and NHWC with the set's
            // data kind.
            refsets::RegisterImageCommon<S, T>(device, refsets::Cpu(layout, t));
        }
    }
};

// The channel-blocked sets register even the general kernels with the set's
// data kind, and no Activation under NCHWcB.
template<typename S, typename T>
struct DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNCHWcB, T> {
    static void Register(DnnCpuDevice& device) {
        // The blocked set also starts from the NoLayout float set and the general set.
        DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNoLayout, T>::Register(device);
        const int t = refsets::FpKind<T>();
        {
            // The NCWcB placements mix the blocked family (Crop, norms, Pooling1D) with the
            // any-layout Activation, Dropout and Unary.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNCWcB, t);
            KOVA_REF_GE(CpuRefNCScB, Crop);
            KOVA_REF_FP(CpuRefNCScB, InstanceNorm);
            KOVA_REF_FP(CpuRefNCScB, BatchNorm);
            KOVA_REF_FP(CpuRefNCScB, Pooling1D);
            KOVA_REF_FP(CpuRefB, Activation);
            KOVA_REF_FP(CpuRefB, Dropout);
            KOVA_REF_GE(CpuRefB, Unary);
        }
        {
            // Under NCHWcB, everything except Dropout and Unary comes from the channel-blocked
            // family, including the general Binary, Concat, Crop, Pad, ShuffleChannel and Split.
            const DnnPhyscLayout placement = refsets::Cpu(TensorLayoutKindNCHWcB, t);
            KOVA_REF_FP(CpuRefNCScB, BatchNorm);
            KOVA_REF_FP(CpuRefNCScB, Bias);
            KOVA_REF_FP(CpuRefNCScB, GroupNorm);
            KOVA_REF_FP(CpuRefNCScB, InstanceNorm);
            KOVA_REF_FP(CpuRefNCScB, LpNorm);
            KOVA_REF_FP(CpuRefNCScB, Normalize);
            KOVA_REF_FP(CpuRefNCScB, Scale);
            KOVA_REF_GE(CpuRefNCScB, Binary);
            KOVA_REF_GE(CpuRefNCScB, Concat);
            KOVA_REF_GE(CpuRefNCScB, Crop);
            KOVA_REF_GE(CpuRefNCScB, Pad);
            KOVA_REF_GE(CpuRefNCScB, ShuffleChannel);
            KOVA_REF_GE(CpuRefNCScB, Split);
            KOVA_REF_FP(CpuRefB, Dropout);
            KOVA_REF_GE(CpuRefB, Unary);
        }
    }
};

#undef KOVA_REF_GE
#undef KOVA_REF_FP

// The set the devices that calculate model shapes run.
inline void RegisterShapeKernelsRef(DnnCpuDevice& device) {
    // DnnAllKernels as selector, so no kind is dropped: the fp32 general, NoLayout float and
    // channel-first kernels are all registered.
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
}

} // namespace dnn
} // namespace kova
