#pragma once

// The ARM kernel sets. A float set of layout family L and element type T
// runs, in order: the reference float set of L and T, the ARM float set of
// NoLayout and T (not for L = NoLayout itself), its own rows, then its
// removals, which keep operators of those kinds out of layouts where the
// ARM kernels do not serve them (the layout passes move them elsewhere). The
// int8 sets register without a reference float set. A selector restricts
// the reference and the ARM rows alike; removals are made whatever it says.
//
//   DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHWcB, float>::Register(device);
//
// Each set's own rows are data (DnnArmKernelSetRows below): adding a kernel
// to a set is one row in DnnKernelSetsArm.cpp. Removals of the channel-blocked
// set reach channel-last entries only when a channel-last set ran before it
// on the same device, so the order of sets decides which layouts keep those
// kinds (RegisterArmKernelSets runs NHWC after NCHWcB to keep them).

#include <cstddef>
#include <cstdint>

#include "DNN/Device/CPU/DnnKernelSets.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnDevice.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

// One row of a set: the operator kind, the placement's layout and data kind
// (0 for every data kind), and what the row does there: a registerer, or
// the removal of the entry with exactly that key.
struct DnnKernelSetRow {
    int32_t kind;
    ETensorLayoutKind layout;
    int32_t dataKind;
    void (*apply)(DnnCpuDevice& device, const DnnPhyscLayout& placement);
};

struct DnnKernelSetRowList {
    const DnnKernelSetRow* first = nullptr;
    size_t count = 0;

    const DnnKernelSetRow* begin() const { return first; }
    const DnnKernelSetRow* end() const { return first + count; }
    size_t size() const { return count; }
};

// What an ARM set does after its starting sets: its registrations, then its
// removals, each in call order.
struct DnnArmKernelSetRows {
    DnnKernelSetRowList registrations;
    DnnKernelSetRowList removals;
};

// The rows of each ARM set; families outside a set's list give no rows.
// General: NoLayout. Float (T float or KvFloat::Float16): NoLayout, NCHW,
// NCHWcB, NHWC. int8: NoLayout, NHWCc4.
DnnArmKernelSetRows GetArmGeneralKernelSetRows();
template<typename T>
DnnArmKernelSetRows GetArmFpKernelSetRows(ETensorLayoutKind family);
template<>
DnnArmKernelSetRows GetArmFpKernelSetRows<float>(ETensorLayoutKind family);
template<>
DnnArmKernelSetRows GetArmFpKernelSetRows<KvFloat::Float16>(ETensorLayoutKind family);
DnnArmKernelSetRows GetArmS8KernelSetRows(ETensorLayoutKind family);

namespace armsets {

// The registrations the selector chooses, then every removal.
template<typename Selector>
void Apply(DnnCpuDevice& device, const DnnArmKernelSetRows& rows) {
    for (const DnnKernelSetRow& row : rows.registrations) {
        if (Selector::Chooses(row.kind)) row.apply(device, DnnPhyscLayout(row.layout, DeviceKindCPU, row.dataKind));
    }
    for (const DnnKernelSetRow& row : rows.removals) {
        row.apply(device, DnnPhyscLayout(row.layout, DeviceKindCPU, row.dataKind));
    }
}

} // namespace armsets

template<typename S>
struct DnnGeKernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNoLayout> {
    static void Register(DnnCpuDevice& device) { armsets::Apply<S>(device, GetArmGeneralKernelSetRows()); }
};

template<typename S, typename T>
struct DnnFpKernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNoLayout, T> {
    static void Register(DnnCpuDevice& device) {
        DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNoLayout, T>::Register(device);
        DnnGeKernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNoLayout>::Register(device);
        armsets::Apply<S>(device, GetArmFpKernelSetRows<T>(TensorLayoutKindNoLayout));
    }
};

// NCHW, NCHWcB and NHWC.
template<typename S, ETensorLayoutKind Family, typename T>
struct DnnFpKernelRegistererCpu<DnnImplKindArm, S, Family, T> {
    static_assert(Family == TensorLayoutKindNCHW || Family == TensorLayoutKindNCHWcB || Family == TensorLayoutKindNHWC,
                  "the ARM float sets are NoLayout, NCHW, NCHWcB and NHWC");
    static void Register(DnnCpuDevice& device) {
        DnnFpKernelRegistererCpu<DnnImplKindReference, S, Family, T>::Register(device);
        DnnFpKernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNoLayout, T>::Register(device);
        armsets::Apply<S>(device, GetArmFpKernelSetRows<T>(Family));
    }
};

template<typename S>
struct DnnS8KernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNoLayout> {
    static void Register(DnnCpuDevice& device) {
        armsets::Apply<S>(device, GetArmS8KernelSetRows(TensorLayoutKindNoLayout));
    }
};

template<typename S>
struct DnnS8KernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNHWCc4> {
    static void Register(DnnCpuDevice& device) {
        DnnGeKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNHWCc4>::Register(device);
        DnnS8KernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNoLayout>::Register(device);
        armsets::Apply<S>(device, GetArmS8KernelSetRows(TensorLayoutKindNHWCc4));
    }
};

// Every ARM set on a device with the ARM implementation, as the demo, the
// node tests and the fuzz target compile models: per float type (fp16 only
// when the processor computes in half precision) NCHW, NCHWcB and then NHWC,
// so the channel-last kernels stay for the operators the channel-blocked
// layout cannot take; then int8 NoLayout and NHWCc4. Float operators are
// asked to take NCHWcB, int8 ones NHWCc4. The shape of a kernel-registration
// callback; false, touching nothing, without the ARM implementation.
bool RegisterArmKernelSets(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                           bool& fp16Supported);

} // namespace dnn
} // namespace kova
