/*
 * Implements the CPU device's kernel registry: building a registry key from an operator, looking
 * entries up, registering them, and removing a fixed set of float32 NCW/NCHW entries, plus
 * choosing the model family by name. CreateKernel and IsSupportOp both go through FindEntry, so
 * they always answer from the same entry. RegisterKernel and UnregisterKernel change what later
 * lookups find.
 */
#include "DNN/KvDnnDevice.h"

#include <cctype>

#include "DNN/KvDnnDeviceImpl.h"
#include "DNN/KvDnnKernel.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

void DnnModelSpecOptions::SetModel(const std::string& name) {
    std::string lower(name);
    // Compares a lower-cased copy, so "GPT2" and "gpt2" both select family 1; any other name
    // leaves modelFamily as it was.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "gpt2") {
        modelFamily = 1;
    } else if (lower == "orvy_sr") {
        modelFamily = 6;
    }
}

bool IFnIsSupportOperator::IsSupportOp(const DnnOperator& op, const std::vector<DnnReadWriteOperand>& operands) const {
    return true;
}

bool DnnKernelKey::KindKeyOf(const DnnOperator& op, uint32_t& kindKey) {
    if (op.kind < 0 || op.kind >= OperatorKindCount) return false;
    if (op.kind != OperatorKindCustom) {
        kindKey = static_cast<uint32_t>(op.kind);
        return true;
    }
    if (!op.customOp) return false;
    // A Custom operator's kind key is 256 plus its type ID. For example, type ID 5 gives 261,
    // while type ID 65400 gives 65656, which is above 0xFFFF and is refused.
    const int64_t key = KindKey(op.kind, op.customOp->GetTypeID());
    if (key < 0 || key > kKindKeyMask) return false;
    kindKey = static_cast<uint32_t>(key);
    return true;
}

bool DnnKernelKey::OfOperator(const DnnOperator& op, int32_t& key) {
    uint32_t kindKey = 0;
    if (!KindKeyOf(op, kindKey)) return false;
    const DnnPhyscLayout& placement = op.physcLayout;
    // Each field is range-checked before Make masks it. Without this, a layout kind of 64 would
    // mask to 0 and silently match another layout's entry.
    const auto fits = [](int value, uint32_t mask) { return value >= 0 && static_cast<uint32_t>(value) <= mask; };
    if (!fits(placement.layoutKind, kLayoutMask) || !fits(placement.deviceKind, kDeviceMask) ||
        !fits(placement.dataKind, kDataMask)) {
        return false;
    }
    key = Make(kindKey, placement);
    return true;
}

DnnDevice<DnnDeviceKindCPU>::DnnDevice() = default;

DnnDevice<DnnDeviceKindCPU>::~DnnDevice() = default;

const DnnDevice<DnnDeviceKindCPU>::KernelEntry* DnnDevice<DnnDeviceKindCPU>::FindEntry(const DnnOperator& op) const {
    int32_t key = 0;
    if (!DnnKernelKey::OfOperator(op, key)) return nullptr;
    auto it = mKernelRegistry.find(key);
    // The data-kind-0 fallback is tried only when no exact entry exists. An exact entry with a
    // null creator therefore makes CreateKernel return null without falling back.
    if (it == mKernelRegistry.end()) it = mKernelRegistry.find(DnnKernelKey::WithAnyDataKind(key));
    return it == mKernelRegistry.end() ? nullptr : &it->second;
}

DnnKernelBase* DnnDevice<DnnDeviceKindCPU>::CreateKernel(const DnnOperator& op) const {
    const KernelEntry* entry = FindEntry(op);
    if (entry == nullptr || entry->creator == nullptr) return nullptr;
    return entry->creator();
}

bool DnnDevice<DnnDeviceKindCPU>::IsSupportOp(const DnnOperator& op,
                                              const std::vector<DnnReadWriteOperand>& operands) const {
    const KernelEntry* entry = FindEntry(op);
    if (entry == nullptr || entry->isSupported == nullptr) return false;
    return entry->isSupported(op, operands);
}

void DnnDevice<DnnDeviceKindCPU>::RegisterKernel(int32_t key, KernelCreator creator, KernelSupportFn isSupported) {
    // operator[] creates a default entry for a new key; an existing one is overwritten field by
    // field.
    KernelEntry& entry = mKernelRegistry[key];
    entry.creator = creator;
    entry.isSupported = isSupported;
}

void DnnDevice<DnnDeviceKindCPU>::SetCpuImpl(CpuImpl* cpu, EDnnImplKind expected) {
    // The previous implementation is deleted even when cpu is null; the kind check runs only for a
    // non-null one.
    mpCpuImpl.Reset(cpu);
    if (cpu == nullptr) return;
    const EDnnImplKind DnnImplKind = expected;
    KV_CHECK(cpu->GetDnnImplKind() == DnnImplKind);
}

void DnnDeviceImplBase<DeviceKindCPU>::UnregisterShapeKernelsNCS() {
    // Each call erases only the exact float32 key. An entry for the same kind and layout
    // registered with data kind 0 remains, and FindEntry would fall back to it.
    DnnDevice<DnnDeviceKindCPU>& device = *mpDevice;
    const DnnPhyscLayout ncw(TensorLayoutKindNCW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    device.UnregisterKernel<OperatorKindCrop, 0>(nchw);
    device.UnregisterKernel<OperatorKindShuffleChannel, 0>(nchw);
    device.UnregisterKernel<OperatorKindActivation, 0>(ncw);
    device.UnregisterKernel<OperatorKindConv1D, 0>(ncw);
    device.UnregisterKernel<OperatorKindConv1DTranspose, 0>(ncw);
    device.UnregisterKernel<OperatorKindPooling1D, 0>(ncw);
    device.UnregisterKernel<OperatorKindActivation, 0>(nchw);
    device.UnregisterKernel<OperatorKindConv2D, 0>(nchw);
    device.UnregisterKernel<OperatorKindConv2DTranspose, 0>(nchw);
    device.UnregisterKernel<OperatorKindCropAndResize, 0>(nchw);
    device.UnregisterKernel<OperatorKindElementWise, 0>(nchw);
    device.UnregisterKernel<OperatorKindGlobalPooling, 0>(nchw);
    device.UnregisterKernel<OperatorKindGroupNorm, 0>(nchw);
    device.UnregisterKernel<OperatorKindInstanceNorm, 0>(nchw);
    device.UnregisterKernel<OperatorKindNormalize, 0>(nchw);
    device.UnregisterKernel<OperatorKindPooling2D, 0>(nchw);
    device.UnregisterKernel<OperatorKindResize2D, 0>(nchw);
}

} // namespace dnn
} // namespace kova
