// The ARM kernel sets: each set's own rows (key -> kernel class, in call
// order) and removals against the tables of the sets as written out below,
// the whole registry a set leaves (its starting sets, then its rows, then
// its removals), the selector and the order of sets, and that every
// registration of an ARM kernel class is reached by some set unless a set's
// removals empty it.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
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
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/DnnTestGraph.h"
#include "DNN/KvDnnInference.h"
#include "Support/KvTestDynamicType.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_kernel_set_test {

using Half = KvFloat::Float16;
// Data kind of the rows that register under any data kind. The removal check in ExpectRows derives
// the any-kind key from a concrete one and needs the two keys to differ, so removal rows never use
// it.
constexpr int kAny = StorageDataKindAny;
constexpr int kS8 = StorageDataKindInt8;

// A row as the sets' tables should hold it: the key's parts and, for a
// registration, the class of the kernel it registers.
struct Expected {
    // Operator kind of the key. For a registration it is taken from the kernel class's own
    // KindKey, so a row cannot name a kind its class does not carry.
    int kind;
    int layout;
    int dataKind;
    std::string kernel; // "" for a removal
};

// Builds a registration row from the class alone. The stored name is typeid(K).name(), which
// ClassOf and KernelFor compare against the dynamic type of a kernel the registry actually makes,
// so K must be the most-derived class the creator returns.
template<typename K>
Expected Reg(int layout, int dataKind) {
    return {K::KindKey, layout, dataKind, typeid(K).name()};
}

// The kernel field stays empty because ExpectRows never compares a class for removal rows, only
// the key parts and their effect on a device.
Expected Rm(int kind, int layout, int dataKind) {
    return {kind, layout, dataKind, ""};
}

using Rows = std::vector<Expected>;

// Concatenates in place, keeping the order of both lists, because the tables are compared row by
// row in call order.
void Append(Rows& rows, const Rows& more) {
    rows.insert(rows.end(), more.begin(), more.end());
}

// Data kind the rows of float type T carry. ChannelFirstRows and ChannelFirstRemovals branch on
// whether it equals StorageDataKindFloat32.
template<typename T>
constexpr int Fp() {
    return refsets::FpKind<T>();
}

// The any-data-kind ARM kernels of one layout.
Rows GeneralRows(int layout, int dataKind) {
    // The six general classes in a fixed order: ArgMaxMin, Binary, Concat, Permute, Unary, Where.
    // ExpectRows compares tables index by index, so this order must match the set's own table.
    return {Reg<ArmB::KerArgMaxMin>(layout, dataKind), Reg<ArmB::KerBinary>(layout, dataKind),
            Reg<ArmB::KerConcat>(layout, dataKind),    Reg<ArmB::KerPermute>(layout, dataKind),
            Reg<ArmB::KerUnary>(layout, dataKind),     Reg<ArmB::KerWhere>(layout, dataKind)};
}

Rows GeneralNoLayoutRows() {
    // The general NoLayout table is the six general rows with any data kind, plus ReLayout, for
    // seven rows in all.
    Rows rows = GeneralRows(TensorLayoutKindNoLayout, kAny);
    rows.push_back(Reg<ArmBs8::KerReLayout>(TensorLayoutKindNoLayout, kAny));
    return rows;
}

template<typename T>
Rows FpNoLayoutRows() {
    // Nine rows, all at NoLayout with T's data kind. GRU and LSTM sit between FullCon and
    // LayerNorm, in the order the set registers them.
    const int l = TensorLayoutKindNoLayout, t = Fp<T>();
    return {Reg<ArmB::KerActivation<T>>(l, t), Reg<ArmB::KerElementWise<T>>(l, t), Reg<ArmB::KerFakeQuant<T>>(l, t),
            Reg<ArmB::KerFullCon<T>>(l, t),    Reg<ArmB::KerGru<T>>(l, t),         Reg<ArmB::KerLayerNorm<T>>(l, t),
            Reg<ArmB::KerLstm<T>>(l, t),       Reg<ArmB::KerMatMul<T>>(l, t),      Reg<ArmB::KerSoftmax<T>>(l, t)};
}

template<typename T>
Rows ChannelFirstRows() {
    // The fp32 channel-first table opens with three ARM NCS rows that fp16 lacks. It holds 3 + 6 +
    // 2 × (3 + 6) = 27 rows for fp32 and 24 for fp16.
    const int t = Fp<T>();
    Rows rows;
    // Only the fp32 table gets the NCS Activation (NCW and NCHW) and ElementWise (NCHW) rows.
    // ChannelFirstRemovals takes the same three keys out again for fp32.
    if (t == StorageDataKindFloat32) {
        rows = {Reg<ArmNCS::KerActivation<float>>(TensorLayoutKindNCW, t),
                Reg<ArmNCS::KerActivation<float>>(TensorLayoutKindNCHW, t),
                Reg<ArmNCS::KerElementWise<float>>(TensorLayoutKindNCHW, t)};
    }
    // The any-data-kind general rows come once, at NCHW only, before the per-layout rows.
    // KernelFor falls back to them when no exact key exists, for example an int32 Binary.
    Append(rows, GeneralRows(TensorLayoutKindNCHW, kAny));
    // NCW before NCHW. Each layout gets FakeQuant, LayerNorm and Softmax, then the six general
    // classes with T's concrete data kind.
    for (int layout : {TensorLayoutKindNCW, TensorLayoutKindNCHW}) {
        Append(rows, {Reg<ArmB::KerFakeQuant<T>>(layout, t), Reg<ArmB::KerLayerNorm<T>>(layout, t),
                      Reg<ArmB::KerSoftmax<T>>(layout, t)});
        Append(rows, GeneralRows(layout, t));
    }
    return rows;
}

template<typename T>
Rows ChannelFirstRemovals() {
    // Every removal is at a plain channel-first layout with T's data kind. None touches the
    // any-kind general rows at NCHW.
    const int t = Fp<T>(), ncw = TensorLayoutKindNCW, nchw = TensorLayoutKindNCHW;
    const bool fp32 = t == StorageDataKindFloat32;
    // Removal order interleaves the fp32-only keys at fixed places. That gives 17 rows for fp32
    // and 14 for fp16, compared in that order.
    Rows rows = {Rm(OperatorKindCrop, nchw, t), Rm(OperatorKindShuffleChannel, nchw, t)};
    // Removes the NCW Activation that ChannelFirstRows registered for fp32, so the fp32 set ends
    // with no NCW Activation entry.
    if (fp32) rows.push_back(Rm(OperatorKindActivation, ncw, t));
    Append(rows, {Rm(OperatorKindConv1D, ncw, t), Rm(OperatorKindConv1DTranspose, ncw, t),
                  Rm(OperatorKindPooling1D, ncw, t)});
    if (fp32) rows.push_back(Rm(OperatorKindActivation, nchw, t));
    Append(rows, {Rm(OperatorKindConv2D, nchw, t), Rm(OperatorKindConv2DTranspose, nchw, t),
                  Rm(OperatorKindCropAndResize, nchw, t)});
    if (fp32) rows.push_back(Rm(OperatorKindElementWise, nchw, t));
    Append(rows, {Rm(OperatorKindGlobalPooling, nchw, t), Rm(OperatorKindGroupNorm, nchw, t),
                  Rm(OperatorKindInstanceNorm, nchw, t), Rm(OperatorKindNormalize, nchw, t),
                  Rm(OperatorKindPooling2D, nchw, t), Rm(OperatorKindResize2D, nchw, t)});
    return rows;
}

template<typename T>
Rows BlockedRows() {
    // In this function "ncw" and "nchw" name the channel-blocked layouts NCWcB and NCHWcB, not the
    // plain ones.
    const int t = Fp<T>(), ncw = TensorLayoutKindNCWcB, nchw = TensorLayoutKindNCHWcB;
    // Nine rows at NCWcB, then eleven at NCHWcB. Only NCHWcB gets Resize2D and ShuffleCh, and the
    // generic FakeQuant and Unary follow each layout's blocked classes.
    return {Reg<ArmNCScB::KerActivation<T>>(ncw, t),
            Reg<ArmNCScB::KerConv1D<T>>(ncw, t),
            Reg<ArmNCScB::KerConv1DTrans<T>>(ncw, t),
            Reg<ArmNCScB::KerElementWise<T>>(ncw, t),
            Reg<ArmNCScB::KerGlobalPooling<T>>(ncw, t),
            Reg<ArmNCScB::KerPooling1D<T>>(ncw, t),
            Reg<ArmNCScB::KerBinary>(ncw, t),
            Reg<ArmB::KerFakeQuant<T>>(ncw, t),
            Reg<ArmB::KerUnary>(ncw, t),
            Reg<ArmNCScB::KerActivation<T>>(nchw, t),
            Reg<ArmNCScB::KerConv2D<T>>(nchw, t),
            Reg<ArmNCScB::KerConv2DTrans<T>>(nchw, t),
            Reg<ArmNCScB::KerElementWise<T>>(nchw, t),
            Reg<ArmNCScB::KerGlobalPooling<T>>(nchw, t),
            Reg<ArmNCScB::KerPooling2D<T>>(nchw, t),
            Reg<ArmNCScB::KerResize2D<T>>(nchw, t),
            Reg<ArmNCScB::KerShuffleCh<T>>(nchw, t),
            Reg<ArmNCScB::KerBinary>(nchw, t),
            Reg<ArmB::KerFakeQuant<T>>(nchw, t),
            Reg<ArmB::KerUnary>(nchw, t)};
}

template<typename T>
Rows BlockedRemovals() {
    // The channel-blocked set's removals target channel-last layouts (NWC, NHWC), not its own.
    // Whether a channel-last kernel survives therefore depends on which set runs last, as the
    // ordering test shows.
    const int t = Fp<T>(), nwc = TensorLayoutKindNWC, nhwc = TensorLayoutKindNHWC;
    // Thirteen removals: four at NWC and nine at NHWC. GlobalPooling is removed only at NHWC, so
    // an NWC GlobalPooling entry survives the blocked set.
    return {Rm(OperatorKindActivation, nwc, t),      Rm(OperatorKindConv1D, nwc, t),
            Rm(OperatorKindConv1DTranspose, nwc, t), Rm(OperatorKindPooling1D, nwc, t),
            Rm(OperatorKindConv2D, nhwc, t),         Rm(OperatorKindConv2DTranspose, nhwc, t),
            Rm(OperatorKindActivation, nhwc, t),     Rm(OperatorKindCropAndResize, nhwc, t),
            Rm(OperatorKindElementWise, nhwc, t),    Rm(OperatorKindGlobalPooling, nhwc, t),
            Rm(OperatorKindPooling2D, nhwc, t),      Rm(OperatorKindResize2D, nhwc, t),
            Rm(OperatorKindShuffleChannel, nhwc, t)};
}

Rows ChannelLastFp32Rows() {
    // The channel-last fp32 table: seven rows at NWC and eleven at NHWC. Most NSC classes here are
    // not templated on the float type, which is why fp16 gets its own, much shorter table.
    const int t = StorageDataKindFloat32, nwc = TensorLayoutKindNWC, nhwc = TensorLayoutKindNHWC;
    return {Reg<ArmNSC::KerActivation<float>>(nwc, t), Reg<ArmNSC::KerConv1D>(nwc, t),
            Reg<ArmNSC::KerConv1DTrans>(nwc, t),       Reg<ArmNSC::KerGlobalPooling>(nwc, t),
            Reg<ArmNSC::KerPooling1D>(nwc, t),         Reg<ArmB::KerFakeQuant<float>>(nwc, t),
            Reg<ArmB::KerSoftmax<float>>(nwc, t),      Reg<ArmNSC::KerActivation<float>>(nhwc, t),
            Reg<ArmNSC::KerConv2D>(nhwc, t),           Reg<ArmNSC::KerConv2DTrans>(nhwc, t),
            Reg<ArmNSC::KerCropAndResize2D>(nhwc, t),  Reg<ArmNSC::KerElementWise<float>>(nhwc, t),
            Reg<ArmNSC::KerGlobalPooling>(nhwc, t),    Reg<ArmNSC::KerPooling2D>(nhwc, t),
            Reg<ArmNSC::KerResize2D>(nhwc, t),         Reg<ArmNSC::KerShuffleCh>(nhwc, t),
            Reg<ArmB::KerFakeQuant<float>>(nhwc, t),   Reg<ArmB::KerSoftmax<float>>(nhwc, t)};
}

Rows ChannelLastFp16Rows() {
    // fp16 channel-last registrations are only the generic FakeQuant and Softmax, at NWC and at
    // NHWC: four rows.
    const int t = StorageDataKindFloat16, nwc = TensorLayoutKindNWC, nhwc = TensorLayoutKindNHWC;
    return {Reg<ArmB::KerFakeQuant<Half>>(nwc, t), Reg<ArmB::KerSoftmax<Half>>(nwc, t),
            Reg<ArmB::KerFakeQuant<Half>>(nhwc, t), Reg<ArmB::KerSoftmax<Half>>(nhwc, t)};
}

Rows ChannelLastFp16Removals() {
    const int t = StorageDataKindFloat16, nwc = TensorLayoutKindNWC, nhwc = TensorLayoutKindNHWC;
    // fp16 channel-last removals: four at NWC, thirteen at NHWC from the loop, and one Conv3D at
    // NDHWC, for 18 rows in order.
    Rows rows = {Rm(OperatorKindActivation, nwc, t), Rm(OperatorKindConv1D, nwc, t),
                 Rm(OperatorKindConv1DTranspose, nwc, t), Rm(OperatorKindPooling1D, nwc, t)};
    for (int kind : {OperatorKindCrop, OperatorKindShuffleChannel, OperatorKindActivation, OperatorKindConv2D,
                     OperatorKindConv2DTranspose, OperatorKindCropAndResize, OperatorKindElementWise,
                     OperatorKindGlobalPooling, OperatorKindGroupNorm, OperatorKindInstanceNorm, OperatorKindNormalize,
                     OperatorKindPooling2D, OperatorKindResize2D}) {
        rows.push_back(Rm(kind, nhwc, t));
    }
    rows.push_back(Rm(OperatorKindConv3D, TensorLayoutKindNDHWC, t));
    return rows;
}

Rows S8NoLayoutRows() {
    // Four int8 classes at NoLayout with the int8 kind. ReLayout is keyed with any data kind, as
    // in the general NoLayout table.
    const int l = TensorLayoutKindNoLayout;
    return {Reg<ArmBs8::KerActivation>(l, kS8), Reg<ArmBs8::KerElementWise>(l, kS8), Reg<ArmBs8::KerFullCon>(l, kS8),
            Reg<ArmBs8::KerMatMul>(l, kS8), Reg<ArmBs8::KerReLayout>(l, kAny)};
}

// The ArmNSCc4s8 rows (NHWCc4: Activation, Binary, Conv2D, Conv2DTranspose,
// GlobalPooling, Pooling2D, Resize2D, ShuffleChannel; NWCc4: Activation,
// Conv1D) join here once their kernels exist.
Rows S8NHWCc4Rows() {
    // The enum type is kept for these layout constants, unlike the int constants elsewhere, and
    // they convert to int when passed to Reg. The table has thirteen rows: eight ARM NSCc4 classes
    // at NHWCc4, two at NWCc4, ElementWise at both c4 layouts, and Softmax at plain NHWC.
    const ETensorLayoutKind nhwc = TensorLayoutKindNHWCc4, nwc = TensorLayoutKindNWCc4;
    return {Reg<ArmNSCc4s8::KerActivation>(nhwc, kS8),      Reg<ArmNSCc4s8::KerBinary>(nhwc, kS8),
            Reg<ArmNSCc4s8::KerConv2D>(nhwc, kS8),          Reg<ArmNSCc4s8::KerConv2DTrans>(nhwc, kS8),
            Reg<ArmNSCc4s8::KerGlobalPooling2D>(nhwc, kS8), Reg<ArmNSCc4s8::KerPooling2D>(nhwc, kS8),
            Reg<ArmNSCc4s8::KerResize2D>(nhwc, kS8),        Reg<ArmNSCc4s8::KerShuffleCh>(nhwc, kS8),
            Reg<ArmNSCc4s8::KerActivation>(nwc, kS8),       Reg<ArmNSCc4s8::KerConv1D>(nwc, kS8),
            Reg<ArmBs8::KerElementWise>(nhwc, kS8),         Reg<ArmBs8::KerElementWise>(nwc, kS8),
            Reg<ArmBs8::KerSoftmax>(TensorLayoutKindNHWC, kS8)};
}

// One ARM set: its tables, its Register, and the sets it starts with.
struct SetCase {
    const char* name;
    // Returns the set's own registration and removal tables, without touching a device.
    DnnArmKernelSetRows (*rows)();
    Rows registrations;
    Rows removals;
    // Runs the whole set on a device. RegistryAfterEachSet shows this includes the starting sets
    // as well as the rows.
    void (*registerSet)(DnnCpuDevice&);
    // Registers on a fresh device only what the set is expected to begin with. Its result is the
    // base the expected registry is built on.
    void (*starting)(DnnCpuDevice&);
};

template<ETensorLayoutKind L, typename T>
DnnArmKernelSetRows FpRows() {
    // Wraps the layout-parameterised getter as a function with no arguments, so it fits
    // SetCase::rows.
    return GetArmFpKernelSetRows<T>(L);
}
template<ETensorLayoutKind L>
DnnArmKernelSetRows S8Rows() {
    return GetArmS8KernelSetRows(L);
}

template<ETensorLayoutKind L, typename T>
using ArmFp = DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, L, T>;
template<ETensorLayoutKind L, typename T>
using RefFp = DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, L, T>;
template<ETensorLayoutKind L>
using ArmS8 = DnnS8KernelRegistererCpu<DnnImplKindArm, DnnAllKernels, L>;
using ArmGe = DnnGeKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNoLayout>;

// Starting sets for sets that begin from an empty registry.
void Nothing(DnnCpuDevice&) {}

template<typename T>
void StartFpNoLayout(DnnCpuDevice& device) {
    // The fp NoLayout set is expected to start from the reference fp NoLayout kernels of T, then
    // the ARM general NoLayout set.
    RefFp<TensorLayoutKindNoLayout, T>::Register(device);
    ArmGe::Register(device);
}

template<ETensorLayoutKind L, typename T>
void StartFp(DnnCpuDevice& device) {
    // A layout's ARM fp set starts from the reference set of the same layout and type, then the
    // ARM fp NoLayout set of T. The latter in turn brings its own starting sets.
    RefFp<L, T>::Register(device);
    ArmFp<TensorLayoutKindNoLayout, T>::Register(device);
}

void StartS8NHWCc4(DnnCpuDevice& device) {
    // The int8 NHWCc4 set starts from the reference general kernels at NHWCc4, then the whole ARM
    // int8 NoLayout set.
    DnnGeKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNHWCc4>::Register(device);
    ArmS8<TensorLayoutKindNoLayout>::Register(device);
}

template<typename T>
std::vector<SetCase> FloatSets(const char* noLayout, const char* nchw, const char* blocked, const char* nhwc,
                               const Rows& channelLastRows, const Rows& channelLastRemovals) {
    // Four sets per float type, in the order NoLayout, NCHW, NCHWcB, NHWC. Only the channel-last
    // tables come from the caller, and the NoLayout set has no removals.
    return {
        {noLayout,
         &FpRows<TensorLayoutKindNoLayout, T>,
         FpNoLayoutRows<T>(),
         {},
         &ArmFp<TensorLayoutKindNoLayout, T>::Register,
         &StartFpNoLayout<T>},
        {nchw, &FpRows<TensorLayoutKindNCHW, T>, ChannelFirstRows<T>(), ChannelFirstRemovals<T>(),
         &ArmFp<TensorLayoutKindNCHW, T>::Register, &StartFp<TensorLayoutKindNCHW, T>},
        {blocked, &FpRows<TensorLayoutKindNCHWcB, T>, BlockedRows<T>(), BlockedRemovals<T>(),
         &ArmFp<TensorLayoutKindNCHWcB, T>::Register, &StartFp<TensorLayoutKindNCHWcB, T>},
        {nhwc, &FpRows<TensorLayoutKindNHWC, T>, channelLastRows, channelLastRemovals,
         &ArmFp<TensorLayoutKindNHWC, T>::Register, &StartFp<TensorLayoutKindNHWC, T>},
    };
}

std::vector<SetCase> AllSets() {
    // Eleven sets in all: general, then four fp32, four fp16, and two int8. Each test iterates
    // them in this order.
    std::vector<SetCase> sets = {
        {"general NoLayout", &GetArmGeneralKernelSetRows, GeneralNoLayoutRows(), {}, &ArmGe::Register, &Nothing}};
    for (const SetCase& s :
         FloatSets<float>("fp32 NoLayout", "fp32 NCHW", "fp32 NCHWcB", "fp32 NHWC", ChannelLastFp32Rows(), {})) {
        sets.push_back(s);
    }
    for (const SetCase& s : FloatSets<Half>("fp16 NoLayout", "fp16 NCHW", "fp16 NCHWcB", "fp16 NHWC",
                                            ChannelLastFp16Rows(), ChannelLastFp16Removals())) {
        sets.push_back(s);
    }
    sets.push_back({"int8 NoLayout",
                    &S8Rows<TensorLayoutKindNoLayout>,
                    S8NoLayoutRows(),
                    {},
                    &ArmS8<TensorLayoutKindNoLayout>::Register,
                    &Nothing});
    sets.push_back({"int8 NHWCc4",
                    &S8Rows<TensorLayoutKindNHWCc4>,
                    S8NHWCc4Rows(),
                    {},
                    &ArmS8<TensorLayoutKindNHWCc4>::Register,
                    &StartS8NHWCc4});
    return sets;
}

int32_t KeyOf(const Expected& row) {
    // Packs kind and a CPU physical layout into the registry key the same way the sets do.
    // Expected rows and registry entries can then be matched by key.
    return DnnKernelKey::Make(static_cast<uint32_t>(row.kind), DnnPhyscLayout(row.layout, DeviceKindCPU, row.dataKind));
}

std::string ClassOf(const DnnCpuDevice::KernelEntry& entry) {
    // Creates a kernel only to learn its dynamic class; unique_ptr deletes it. A creator that
    // returns null yields "none".
    std::unique_ptr<DnnKernelBase> kernel(entry.creator());
    return kernel ? kova::test::DynamicType(*kernel).name() : "none";
}

// Key -> class of every entry.
std::map<int32_t, std::string> Contents(const DnnCpuDevice& device) {
    // An ordered map makes two registries compare with operator== regardless of registry iteration
    // order.
    std::map<int32_t, std::string> contents;
    // Each entry's creator runs once here, so every registered class gets constructed.
    for (const auto& entry : device.KernelRegistry()) contents[entry.first] = ClassOf(entry.second);
    return contents;
}

std::string Describe(const Expected& row) {
    return std::string(GetOperatorName(row.kind)) + " at layout " + std::to_string(row.layout) + ", data kind " +
           std::to_string(row.dataKind);
}

// Each table row names the expected key, and a registration row registers
// the expected class under it and nothing else.
void ExpectRows(const DnnKernelSetRowList& actual, const Rows& expected, bool removals) {
    // Checked with ASSERT so the loop's expected[i++] never indexes past the end. The ASSERT
    // returns from the function on mismatch.
    ASSERT_EQ(actual.size(), expected.size());
    size_t i = 0;
    for (const DnnKernelSetRow& row : actual) {
        const Expected& want = expected[i++];
        // i has already been advanced, hence i - 1.
        SCOPED_TRACE("row " + std::to_string(i - 1) + ": " + Describe(want));
        EXPECT_EQ(row.kind, want.kind);
        EXPECT_EQ(row.layout, want.layout);
        EXPECT_EQ(row.dataKind, want.dataKind);
        // A fresh device per row isolates the row's effect, so one row's apply cannot mask
        // another's.
        DnnCpuDevice device;
        if (removals) {
            // A removal erases exactly its key, not the any-kind entry of
            // the same kind and layout.
            const int32_t anyKind = DnnKernelKey::WithAnyDataKind(KeyOf(want));
            // If the any-kind key equalled the exact key, the two counts below could not tell a
            // precise erase from a broad one.
            ASSERT_NE(anyKind, KeyOf(want));
            // Both keys are seeded with the same creator; which class it makes is irrelevant to a
            // removal.
            device.RegisterKernel(KeyOf(want), &DnnCpuDevice::CreateKernelOf<ArmB::KerUnary>, nullptr);
            device.RegisterKernel(anyKind, &DnnCpuDevice::CreateKernelOf<ArmB::KerUnary>, nullptr);
            row.apply(device, DnnPhyscLayout(row.layout, DeviceKindCPU, row.dataKind));
            EXPECT_EQ(device.KernelRegistry().count(KeyOf(want)), 0u);
            EXPECT_EQ(device.KernelRegistry().count(anyKind), 1u);
        } else {
            row.apply(device, DnnPhyscLayout(row.layout, DeviceKindCPU, row.dataKind));
            // A registration row must add exactly one entry, so a row that also registered other
            // keys fails here.
            ASSERT_EQ(device.KernelRegistry().size(), 1u);
            const auto entry = device.KernelRegistry().find(KeyOf(want));
            ASSERT_NE(entry, device.KernelRegistry().end());
            EXPECT_EQ(ClassOf(entry->second), want.kernel);
        }
    }
}

TEST(ArmKernelSets, EachSetsRowsInCallOrder) {
    for (const SetCase& set : AllSets()) {
        SCOPED_TRACE(set.name);
        // The tables are read once per set and checked separately: registrations by class,
        // removals by effect.
        const DnnArmKernelSetRows rows = set.rows();
        ExpectRows(rows.registrations, set.registrations, false);
        ExpectRows(rows.removals, set.removals, true);
    }
}

// The registry a set leaves on a new device: its starting sets, its rows
// over them, then its removals.
TEST(ArmKernelSets, RegistryAfterEachSet) {
    for (const SetCase& set : AllSets()) {
        SCOPED_TRACE(set.name);
        DnnCpuDevice start;
        // The starting registry is the base the expected contents are built on.
        set.starting(start);
        std::map<int32_t, std::string> want = Contents(start);
        // Rows overwrite entries already present at the same key, as registration does.
        for (const Expected& row : set.registrations) want[KeyOf(row)] = row.kernel;
        // Removals apply after all rows, so a key both registered and removed ends absent.
        for (const Expected& row : set.removals) want.erase(KeyOf(row));
        DnnCpuDevice device;
        // Built on a separate device from the expected registry, so the comparison checks the set
        // against its own tables.
        set.registerSet(device);
        EXPECT_EQ(Contents(device), want);
        // Running a set twice changes nothing.
        set.registerSet(device);
        EXPECT_EQ(Contents(device), want);
    }
}

// The class the registry makes for an operator ("none" without an entry),
// through the exact key, then the key with data kind 0.
std::string KernelFor(const DnnCpuDevice& device, int kind, int layout, int dataKind) {
    // Only the fields CreateKernel needs for lookup are set: name, kind and physical layout.
    DnnOperator op;
    op.name = "op";
    op.kind = kind;
    op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
    std::unique_ptr<DnnKernelBase> kernel(device.CreateKernel(op));
    return kernel ? kova::test::DynamicType(*kernel).name() : "none";
}

template<typename K>
std::string Name() {
    // Same name source as Reg, so results compare directly with table rows.
    return typeid(K).name();
}

TEST(ArmKernelSets, Fp16ChannelFirstLeavesConv2DWithoutKernelAndActivationReference) {
    DnnCpuDevice device;
    // Only the fp16 NCHW set is run; its starting sets come with it.
    ArmFp<TensorLayoutKindNCHW, Half>::Register(device);
    const int t = StorageDataKindFloat16;
    // Conv2D at NCHW is removed for fp16, and no kernel is found for it.
    EXPECT_EQ(KernelFor(device, OperatorKindConv2D, TensorLayoutKindNCHW, t), "none");
    // No any-kind entry exists either, so KernelFor's fallback key finds nothing.
    EXPECT_EQ(device.KernelRegistry().count(KeyOf(Rm(OperatorKindConv2D, TensorLayoutKindNCHW, kAny))), 0u);
    // fp16 has no ARM NCS Activation row and no Activation removal at NCHW, so the reference class
    // from the starting set stays.
    EXPECT_EQ(KernelFor(device, OperatorKindActivation, TensorLayoutKindNCHW, t),
              Name<CpuRefNCS::KerActivation<Half>>());
    EXPECT_EQ(KernelFor(device, OperatorKindElementWise, TensorLayoutKindNCHW, t),
              Name<CpuRefNCS::KerElementWise<Half>>());
    // The fp32 set ends with neither: its ARM channel-first rows are removed again.
    DnnCpuDevice fp32;
    ArmFp<TensorLayoutKindNCHW, float>::Register(fp32);
    EXPECT_EQ(KernelFor(fp32, OperatorKindActivation, TensorLayoutKindNCHW, StorageDataKindFloat32), "none");
    EXPECT_EQ(KernelFor(fp32, OperatorKindActivation, TensorLayoutKindNCW, StorageDataKindFloat32), "none");
    EXPECT_EQ(KernelFor(fp32, OperatorKindElementWise, TensorLayoutKindNCHW, StorageDataKindFloat32), "none");
    // An int32 Binary on NCHW finds the general ARM entry of the layout.
    EXPECT_EQ(KernelFor(fp32, OperatorKindBinary, TensorLayoutKindNCHW, StorageDataKindInt32), Name<ArmB::KerBinary>());
}

bool HasChannelLastKeys(const DnnCpuDevice& device) {
    for (const auto& entry : device.KernelRegistry()) {
        // Reads the layout field out of the packed key with the key's own shift and mask.
        const uint32_t layout =
            (static_cast<uint32_t>(entry.first) >> DnnKernelKey::kLayoutShift) & DnnKernelKey::kLayoutMask;
        if (layout == TensorLayoutKindNWC || layout == TensorLayoutKindNHWC) return true;
    }
    return false;
}

TEST(ArmKernelSets, OrderOfBlockedAndChannelLastSetsDecidesWhichKeepTheirKinds) {
    const int t = StorageDataKindFloat32;
    {
        // Alone, the channel-blocked set has nothing channel-last to remove.
        DnnCpuDevice device;
        ArmFp<TensorLayoutKindNCHWcB, float>::Register(device);
        // Alone, the blocked set's starting sets register nothing at NWC or NHWC, so its removals
        // erase nothing.
        EXPECT_FALSE(HasChannelLastKeys(device));
    }
    {
        DnnCpuDevice device;
        // Blocked set first, then the channel-last set, whose registrations restore the keys the
        // blocked removals targeted.
        ArmFp<TensorLayoutKindNCHWcB, float>::Register(device);
        ArmFp<TensorLayoutKindNHWC, float>::Register(device);
        EXPECT_EQ(KernelFor(device, OperatorKindConv1D, TensorLayoutKindNWC, t), Name<ArmNSC::KerConv1D>());
        EXPECT_EQ(KernelFor(device, OperatorKindConv2D, TensorLayoutKindNHWC, t), Name<ArmNSC::KerConv2D>());
        // The blocked Conv2D stays: the channel-last set does not remove NCHWcB keys.
        EXPECT_EQ(KernelFor(device, OperatorKindConv2D, TensorLayoutKindNCHWcB, t), Name<ArmNCScB::KerConv2D<float>>());
    }
    {
        DnnCpuDevice device;
        // Reversed order: the blocked set's removals run last and erase the channel-last entries.
        ArmFp<TensorLayoutKindNHWC, float>::Register(device);
        ArmFp<TensorLayoutKindNCHWcB, float>::Register(device);
        // Every removal key of the blocked set must now resolve to no kernel, including through
        // the any-kind fallback.
        for (const Expected& removal : BlockedRemovals<float>()) {
            SCOPED_TRACE(Describe(removal));
            EXPECT_EQ(KernelFor(device, removal.kind, removal.layout, removal.dataKind), "none");
        }
        // Kinds outside the removal list keep their channel-last kernels.
        EXPECT_EQ(KernelFor(device, OperatorKindGlobalPooling, TensorLayoutKindNWC, t),
                  Name<ArmNSC::KerGlobalPooling>());
    }
}

TEST(ArmKernelSets, SelectorRestrictsReferenceAndArmRowsButNotRemovals) {
    using OnlyConv2D = DnnKernelSelector<uint64_t(1) << OperatorKindConv2D, 0>;
    const int t = StorageDataKindFloat32;
    {
        // The reference Conv2D at NCHW is registered, then removed: nothing stays.
        DnnCpuDevice device;
        // The selector keeps only Conv2D rows, so the general and other reference rows are never
        // registered. The ARM NCHW removal list still erases the reference Conv2D.
        DnnFpKernelRegistererCpu<DnnImplKindArm, OnlyConv2D, TensorLayoutKindNCHW, float>::Register(device);
        EXPECT_TRUE(device.KernelRegistry().empty());
    }
    {
        DnnCpuDevice device;
        DnnFpKernelRegistererCpu<DnnImplKindArm, OnlyConv2D, TensorLayoutKindNCHWcB, float>::Register(device);
        // The single entry is the ARM blocked Conv2D at NCHWcB. It replaced the reference Conv2D
        // at that key rather than adding a second entry.
        EXPECT_EQ(Contents(device),
                  (std::map<int32_t, std::string>{
                      {KeyOf(Rm(OperatorKindConv2D, TensorLayoutKindNCHWcB, t)), Name<ArmNCScB::KerConv2D<float>>()}}));
    }
    {
        // The channel-blocked set removes channel-last entries of kinds it does not select.
        DnnCpuDevice device;
        ArmFp<TensorLayoutKindNHWC, float>::Register(device);
        using OnlyCast = DnnKernelSelector<uint64_t(1) << OperatorKindCast, 0>;
        // This selector admits only Cast, yet the blocked removals still run in full, so they are
        // not filtered by the selector.
        DnnFpKernelRegistererCpu<DnnImplKindArm, OnlyCast, TensorLayoutKindNCHWcB, float>::Register(device);
        EXPECT_EQ(KernelFor(device, OperatorKindConv2D, TensorLayoutKindNHWC, t), "none");
        EXPECT_EQ(KernelFor(device, OperatorKindPooling2D, TensorLayoutKindNHWC, t), "none");
        // Softmax at NHWC is not in BlockedRemovals, so the channel-last Softmax survives.
        EXPECT_EQ(KernelFor(device, OperatorKindSoftmax, TensorLayoutKindNHWC, t), Name<ArmB::KerSoftmax<float>>());
    }
}

// The registrations of every ARM kernel class (class, layout, data kind; T
// for both float types). Every one is in the registry some set leaves,
// except the channel-first fp32 Activation and ElementWise, which that set
// removes again (their keys end empty). The ArmNSCc4s8 classes join here
// once their kernels exist.
struct ClassRow {
    // Class name from typeid, compared to names read back through DynamicType.
    std::string kernel;
    int layout;
    int dataKind;
};

template<typename T>
void AddFloatClassRows(std::vector<ClassRow>& rows) {
    // Rows of one float type. The channel-first NCS Activation and ElementWise are absent here,
    // because the fp32 NCHW set removes them again.
    const int t = Fp<T>(), nl = TensorLayoutKindNoLayout, ncw = TensorLayoutKindNCW, nchw = TensorLayoutKindNCHW,
              ncwb = TensorLayoutKindNCWcB, nchwb = TensorLayoutKindNCHWcB, nwc = TensorLayoutKindNWC,
              nhwc = TensorLayoutKindNHWC;
    for (const std::string& general : {Name<ArmB::KerArgMaxMin>(), Name<ArmB::KerBinary>(), Name<ArmB::KerConcat>(),
                                       Name<ArmB::KerPermute>(), Name<ArmB::KerUnary>(), Name<ArmB::KerWhere>()}) {
        // General classes with T's concrete kind exist at NCW and NCHW. Their any-kind rows are
        // added once in ArmRegistrations.
        for (int layout : {ncw, nchw}) rows.push_back({general, layout, t});
    }
    for (int layout : {ncwb, nchwb}) rows.push_back({Name<ArmB::KerUnary>(), layout, t});
    for (const std::string& noLayout :
         {Name<ArmB::KerActivation<T>>(), Name<ArmB::KerElementWise<T>>(), Name<ArmB::KerFullCon<T>>(),
          Name<ArmB::KerGru<T>>(), Name<ArmB::KerLstm<T>>(), Name<ArmB::KerMatMul<T>>()}) {
        rows.push_back({noLayout, nl, t});
    }
    // FakeQuant is registered at all seven float layouts. LayerNorm and Softmax follow at fewer.
    for (int layout : {nl, ncw, nchw, ncwb, nchwb, nwc, nhwc})
        rows.push_back({Name<ArmB::KerFakeQuant<T>>(), layout, t});
    for (int layout : {nl, ncw, nchw}) rows.push_back({Name<ArmB::KerLayerNorm<T>>(), layout, t});
    for (int layout : {nl, ncw, nchw, nwc, nhwc}) rows.push_back({Name<ArmB::KerSoftmax<T>>(), layout, t});
    for (int layout : {ncwb, nchwb}) {
        rows.push_back({Name<ArmNCScB::KerBinary>(), layout, t});
        rows.push_back({Name<ArmNCScB::KerActivation<T>>(), layout, t});
        rows.push_back({Name<ArmNCScB::KerElementWise<T>>(), layout, t});
        rows.push_back({Name<ArmNCScB::KerGlobalPooling<T>>(), layout, t});
    }
    rows.push_back({Name<ArmNCScB::KerConv1D<T>>(), ncwb, t});
    rows.push_back({Name<ArmNCScB::KerConv1DTrans<T>>(), ncwb, t});
    rows.push_back({Name<ArmNCScB::KerPooling1D<T>>(), ncwb, t});
    for (const std::string& blocked :
         {Name<ArmNCScB::KerConv2D<T>>(), Name<ArmNCScB::KerConv2DTrans<T>>(), Name<ArmNCScB::KerPooling2D<T>>(),
          Name<ArmNCScB::KerResize2D<T>>(), Name<ArmNCScB::KerShuffleCh<T>>()}) {
        rows.push_back({blocked, nchwb, t});
    }
}

std::vector<ClassRow> ArmRegistrations() {
    const int nl = TensorLayoutKindNoLayout, nwc = TensorLayoutKindNWC, nhwc = TensorLayoutKindNHWC,
              f32 = StorageDataKindFloat32;
    std::vector<ClassRow> rows;
    for (const std::string& general : {Name<ArmB::KerArgMaxMin>(), Name<ArmB::KerBinary>(), Name<ArmB::KerConcat>(),
                                       Name<ArmB::KerPermute>(), Name<ArmB::KerUnary>(), Name<ArmB::KerWhere>()}) {
        // The cast gives both list elements type int, which a braced list needs to deduce one
        // element type; TensorLayoutKindNCHW is an enum while nl is int.
        for (int layout : {nl, static_cast<int>(TensorLayoutKindNCHW)}) rows.push_back({general, layout, kAny});
    }
    AddFloatClassRows<float>(rows);
    AddFloatClassRows<Half>(rows);
    // NSC classes exist only for fp32, so they are listed once with the fp32 kind.
    for (int layout : {nwc, nhwc}) {
        rows.push_back({Name<ArmNSC::KerActivation<float>>(), layout, f32});
        rows.push_back({Name<ArmNSC::KerGlobalPooling>(), layout, f32});
    }
    for (const std::string& nwcClass :
         {Name<ArmNSC::KerConv1D>(), Name<ArmNSC::KerConv1DTrans>(), Name<ArmNSC::KerPooling1D>()}) {
        rows.push_back({nwcClass, nwc, f32});
    }
    for (const std::string& nhwcClass :
         {Name<ArmNSC::KerConv2D>(), Name<ArmNSC::KerConv2DTrans>(), Name<ArmNSC::KerCropAndResize2D>(),
          Name<ArmNSC::KerElementWise<float>>(), Name<ArmNSC::KerPooling2D>(), Name<ArmNSC::KerResize2D>(),
          Name<ArmNSC::KerShuffleCh>()}) {
        rows.push_back({nhwcClass, nhwc, f32});
    }
    for (const std::string& s8 : {Name<ArmBs8::KerActivation>(), Name<ArmBs8::KerElementWise>(),
                                  Name<ArmBs8::KerFullCon>(), Name<ArmBs8::KerMatMul>()}) {
        rows.push_back({s8, nl, kS8});
    }
    for (int layout : {TensorLayoutKindNWCc4, TensorLayoutKindNHWCc4}) {
        rows.push_back({Name<ArmBs8::KerElementWise>(), layout, kS8});
    }
    // ReLayout is reached at NoLayout with any data kind, from either the general or the int8
    // NoLayout set.
    rows.push_back({Name<ArmBs8::KerReLayout>(), nl, kAny});
    // int8 Softmax is keyed at plain NHWC, not at a c4 layout.
    rows.push_back({Name<ArmBs8::KerSoftmax>(), nhwc, kS8});
    for (const std::string& nhwcc4 :
         {Name<ArmNSCc4s8::KerActivation>(), Name<ArmNSCc4s8::KerBinary>(), Name<ArmNSCc4s8::KerConv2D>(),
          Name<ArmNSCc4s8::KerConv2DTrans>(), Name<ArmNSCc4s8::KerGlobalPooling2D>(), Name<ArmNSCc4s8::KerPooling2D>(),
          Name<ArmNSCc4s8::KerResize2D>(), Name<ArmNSCc4s8::KerShuffleCh>()}) {
        rows.push_back({nhwcc4, TensorLayoutKindNHWCc4, kS8});
    }
    for (const std::string& nwcc4 : {Name<ArmNSCc4s8::KerActivation>(), Name<ArmNSCc4s8::KerConv1D>()}) {
        rows.push_back({nwcc4, TensorLayoutKindNWCc4, kS8});
    }
    return rows;
}

TEST(ArmKernelSets, EveryArmRegistrationIsReachedBySomeSet) {
    std::vector<std::map<int32_t, std::string>> registries;
    for (const SetCase& set : AllSets()) {
        DnnCpuDevice device;
        // Each set runs on its own fresh device. An entry a later set would remove therefore still
        // counts as reached by the set that registered it.
        set.registerSet(device);
        registries.push_back(Contents(device));
    }
    for (const ClassRow& row : ArmRegistrations()) {
        SCOPED_TRACE(row.kernel + " at layout " + std::to_string(row.layout) + ", data kind " +
                     std::to_string(row.dataKind));
        bool reached = false;
        for (const auto& registry : registries) {
            for (const auto& entry : registry) {
                const uint32_t key = static_cast<uint32_t>(entry.first);
                // Matches class, layout and data kind decoded from the key. The operator kind is
                // not compared, since the class already determines it.
                reached |=
                    entry.second == row.kernel &&
                    static_cast<int>((key >> DnnKernelKey::kLayoutShift) & DnnKernelKey::kLayoutMask) == row.layout &&
                    static_cast<int>((key >> DnnKernelKey::kDataShift) & DnnKernelKey::kDataMask) == row.dataKind;
            }
        }
        EXPECT_TRUE(reached);
    }
}

TEST(ArmKernelSets, AllSetsNeedTheArmImplementationAndAskForBlockedAndC4Layouts) {
    {
        DnnCpuDevice device;
        // Both layouts start at NCW and fp16 at true, so any write by the call would show.
        ETensorLayoutKind int8Layout = TensorLayoutKindNCW, floatLayout = TensorLayoutKindNCW;
        bool fp16 = true;
        // With no CPU implementation set, registration fails and leaves registry and
        // out-parameters unchanged.
        EXPECT_FALSE(RegisterArmKernelSets(device, int8Layout, floatLayout, fp16));
        EXPECT_TRUE(device.KernelRegistry().empty());
        EXPECT_EQ(floatLayout, TensorLayoutKindNCW);
        EXPECT_TRUE(fp16);
    }
    DnnCpuDevice device;
    // The device takes the ARM implementation, which must initialise before fp16 support can be
    // queried.
    device.SetCpuImpl(new DnnDeviceImplArm(device), DnnImplKindArm);
    ASSERT_TRUE(device.GetCpuImpl()->Initialize());
    ETensorLayoutKind int8Layout = TensorLayoutKindNCW, floatLayout = TensorLayoutKindNCW;
    // Starts as the opposite of the device's fp16 support, so the equality checked below proves
    // the call wrote the flag.
    bool fp16 = !device.GetCpuImpl()->SupportFp16Arith();
    ASSERT_TRUE(RegisterArmKernelSets(device, int8Layout, floatLayout, fp16));
    // The call reports NHWCc4 as the int8 layout and NCHWcB as the float layout.
    EXPECT_EQ(int8Layout, TensorLayoutKindNHWCc4);
    EXPECT_EQ(floatLayout, TensorLayoutKindNCHWcB);
    EXPECT_EQ(fp16, device.GetCpuImpl()->SupportFp16Arith());
    // Channel-last convolutions stay: the channel-last sets run after the blocked ones.
    EXPECT_EQ(KernelFor(device, OperatorKindConv2D, TensorLayoutKindNHWC, StorageDataKindFloat32),
              Name<ArmNSC::KerConv2D>());
    bool anyFp16 = false;
    for (const auto& entry : device.KernelRegistry()) {
        // fp16 entries exist only when the device supports fp16 arithmetic.
        anyFp16 |= ((static_cast<uint32_t>(entry.first) >> DnnKernelKey::kDataShift) & DnnKernelKey::kDataMask) ==
                   StorageDataKindFloat16;
    }
    EXPECT_EQ(anyFp16, fp16);
}

// x [1, 8, 5, 5] -> Conv2DTranspose 8 -> outC, 2x2 stride 2, bias -> y.
DnnModel TransposedConvTo(int outC) {
    DnnModel m;
    // Adds a float32 read-write operand of the given shape and returns the index AddOperand gives
    // it.
    const auto rw = [&m](const char* name, DnnSizeLimitedArray<int, 8> shape) {
        DnnReadWriteOperand t;
        t.name = name;
        t.tensorParams.dataKind = StorageDataKindFloat32;
        t.tensorParams.logicShape = shape;
        return m.AddOperand(t);
    };
    // Adds a float32 read-only operand filled with a fixed pattern. For example, i = 10 gives 10 ×
    // 0.05 − 0.25 = 0.25, so every value lies in [−0.25, 0.25].
    const auto ro = [&m](const char* name, DnnSizeLimitedArray<int, 8> shape) {
        DnnReadOnlyOperand w;
        w.name = name;
        w.tensorParams.dataKind = StorageDataKindFloat32;
        w.tensorParams.logicShape = shape;
        const int64_t count = w.tensorParams.ElementCount();
        // Storage is sized from the element count before the fill loop writes through Data().
        EXPECT_TRUE(w.data.Create(size_t(count) * sizeof(float), 64));
        for (int64_t i = 0; i < count; ++i) static_cast<float*>(w.data.Data())[i] = float(i % 11) * 0.05f - 0.25f;
        return m.AddOperand(w);
    };
    // Output spatial size is (5 − 1) × 2 + 2 = 10 for a 2×2 filter with stride 2.
    const int x = rw("x", {1, 8, 5, 5}), y = rw("y", {1, outC, 10, 10});
    // Weights are [outC, 8, 2, 2] and bias is [outC], passed as the operator's read-only operands
    // after its input and output.
    DnnOperator op = MakeOp(OperatorKindConv2DTranspose, {x}, {y}, {ro("w", {outC, 8, 2, 2}), ro("b", {outC})});
    op.name = "up";
    DnnOpConv2DParams& p = op.params.Conv2DTransposeParams;
    p.filter2DParams.height = FilterAxis(2, 0, 0, 2, 1);
    p.filter2DParams.width = FilterAxis(2, 0, 0, 2, 1);
    p.inputC = 8, p.outputC = outC, p.groups = 1, p.hasBias = 1;
    // The operator and both its tensors are pinned to NCHW fp32. The kernel sets are then free to
    // pick another layout during compilation.
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    op.inLayouts = {op.physcLayout};
    op.outLayouts = {op.physcLayout};
    m.AddOperator(op);
    m.SetInputsAndOutputs({x}, {y});
    // Links the graph, then derives the physical layouts of model inputs and outputs.
    EXPECT_TRUE(m.Link(false));
    m.DeducePhyscLayoutsForModelInputOutputs();
    return m;
}

// Same signature as RegisterArmKernelSets, so either can be passed as the registrar. It registers
// only the reference NCHW fp32 kernels and ignores the int8 layout and fp16 flag.
bool RegisterReferenceNchw(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

// Compiled on `kernels` and run on a fixed input: the transposed
// convolution's kernel class and the output.
std::vector<float> RunTransposedConv(int outC, DnnKernelRegistrar kernels, std::string& kernelClass) {
    DnnInferenceOptions options;
    options.precisionLevel = 4;
    DnnInferenceModel model;
    const Status created = model.Create(TransposedConvTo(outC), options, nullptr, kernels, nullptr, nullptr);
    EXPECT_TRUE(created.IsOk()) << created.FullDesc();
    // An empty result makes the caller's size assertion fail instead of reading outputs.
    if (!created.IsOk()) return {};
    const DnnCompilation& compilation = model.GetImpl()->mCompilation;
    // Scans the compiled model by kind rather than assuming a position. If several operators
    // match, the last one's class is kept.
    for (size_t i = 0; i < compilation.Model().operators.size(); ++i) {
        if (compilation.Model().operators[i].kind != OperatorKindConv2DTranspose) continue;
        const DnnKernelBase& kernel = *compilation.Kernel(int(i));
        kernelClass = typeid(kernel).name();
    }
    CPUTensor x;
    EXPECT_TRUE(x.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{1, 8, 5, 5}, StorageDataKindFloat32));
    // Inputs follow i % 9 × 0.25 − 1, so they lie in [−1, 1].
    for (int64_t i = 0; i < x.ElementCount(); ++i) x.DataAs<float>()[i] = float(i % 9) * 0.25f - 1.0f;
    DnnInferenceSession session;
    EXPECT_TRUE(session.Create(model).IsOk());
    std::map<std::string, CPUTensor> outputs;
    // Runs with x named as in the model; y is read back by name below.
    const Status ran = session.Run({{"x", x}}, outputs, false);
    EXPECT_TRUE(ran.IsOk()) << ran.FullDesc();
    if (!ran.IsOk()) return {};
    const CPUTensor& y = outputs.at("y");
    return std::vector<float>(y.DataAs<float>(), y.DataAs<float>() + y.ElementCount());
}

// A blocked fp32 output of one or two channels would hold two to four times
// its values (for an upscaling network's last layer, its largest tensor):
// the ARM sets compile such a transposed convolution channel-last, three
// channels and more channel-blocked; either way with the reference kernels'
// result.
TEST(ArmKernelSets, TransposedConvolutionsToOneOrTwoChannelsRunChannelLast) {
    // Covers both sides of the two-channel threshold.
    for (const int outC : {1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << outC << " output channels");
        std::string armClass, refClass;
        const std::vector<float> arm = RunTransposedConv(outC, RegisterArmKernelSets, armClass);
        const std::vector<float> ref = RunTransposedConv(outC, RegisterReferenceNchw, refClass);
        // Up to two output channels the ARM sets choose the NSC class; from three on, the blocked
        // class.
        EXPECT_EQ(armClass, outC <= 2 ? Name<ArmNSC::KerConv2DTrans>() : Name<ArmNCScB::KerConv2DTrans<float>>());
        // Each output channel holds 10 × 10 = 100 values.
        ASSERT_EQ(arm.size(), size_t(outC) * 100);
        ASSERT_EQ(ref.size(), arm.size());
        // Sums of 8 products of values below 1.25 in magnitude.
        for (size_t i = 0; i < arm.size(); ++i) EXPECT_NEAR(arm[i], ref[i], 1e-5) << i;
    }
}

// The kernel choice reads the stored channel count before anything checks
// it against the weights: a hostile count near the int limit is only a
// count (it once overflowed a doubling).
TEST(ArmKernelSets, BlockedTransposedConvolutionChoiceTakesAnyChannelCount) {
    DnnModel m = TransposedConvTo(4);
    // Only outputC is changed; the weights still hold four output channels.
    DnnOperator& op = m.operators.front();
    // 1 << 30 | 1 is 1073741825, whose doubling exceeds the int maximum 2147483647; the second
    // value is that maximum itself.
    for (const int outC : {1 << 30 | 1, std::numeric_limits<int>::max()}) {
        op.params.Conv2DTransposeParams.outputC = outC;
        // Support must be reported for both counts, with no overflow in the choice.
        EXPECT_TRUE(ArmNCScB::KerConv2DTrans<float>::IsSupportOperator(op, m.readWriteOperands)) << outC;
    }
}

} // namespace arm_kernel_set_test
} // namespace test
} // namespace dnn
} // namespace kova
