#pragma once

// The CPU device of the engine: its CPU implementation (reference or ARM) and
// the kernel registry, which maps an operator's placement to the kernel class
// that computes it. Kernel sets fill the registry while a model is loaded;
// compilation asks it for one kernel per operator, and the layout passes ask
// whether an operator is supported in a candidate placement.
//
//   DnnDevice<DnnDeviceKindCPU> device;
//   device.RegisterKernel<KerConv2D>(DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32));
//   DnnKernelBase* kernel = device.CreateKernel(op); // caller owns; null without entry

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvSmartPointer.h"

namespace kova {
namespace dnn {

class DnnKernelBase;
template<EDeviceKind D>
class DnnDeviceImplBase;
enum EDnnImplKind : int32_t;

enum EDnnDeviceKind : int32_t { DnnDeviceKindCPU = 0, DnnDeviceKindCount };

// The model family a model-specification name selects, for the CoreML offload.
struct DnnModelSpecOptions {
    int32_t modelFamily = 0; // 0 none, 1 GPT-2, 6 "orvy_sr"; 4 and 5 are known to the offload only

    // Names match without regard to letter case; other names leave the family.
    void SetModel(const std::string& name);
};

// A test whether an operator can be computed in its current placement. The
// base accepts every operator.
class IFnIsSupportOperator {
public:
    virtual bool IsSupportOp(const DnnOperator& op, const std::vector<DnnReadWriteOperand>& operands) const;
    virtual ~IFnIsSupportOperator() = default;
};

// Registry keys (32 bits): kind key in bits 0-15 (the operator kind, or 256
// plus the custom type ID for a Custom operator), layout kind in bits 16-21,
// device kind in bits 22-26, data kind in bits 27-31 (0 serves every data
// kind without an exact entry).
struct DnnKernelKey {
    static constexpr int kCustomKindKeyBase = 256;
    static constexpr uint32_t kKindKeyMask = 0xFFFF;
    static constexpr int kLayoutShift = 16;
    static constexpr uint32_t kLayoutMask = 0x3F;
    static constexpr int kDeviceShift = 22;
    static constexpr uint32_t kDeviceMask = 0x1F;
    static constexpr int kDataShift = 27;
    static constexpr uint32_t kDataMask = 0x1F;

    // The kind key of a kernel class for operator kind `kind` (custom type ID
    // `customIndex` when the kind is Custom).
    static constexpr int64_t KindKey(int kind, int customIndex) {
        return kind == OperatorKindCustom ? int64_t{kCustomKindKeyBase} + customIndex : int64_t{kind};
    }

    // The key of a registration: each part limited to its bit width.
    static int32_t Make(uint32_t kindKey, const DnnPhyscLayout& placement) {
        return static_cast<int32_t>((kindKey & kKindKeyMask) |
                                    ((static_cast<uint32_t>(placement.layoutKind) & kLayoutMask) << kLayoutShift) |
                                    ((static_cast<uint32_t>(placement.deviceKind) & kDeviceMask) << kDeviceShift) |
                                    ((static_cast<uint32_t>(placement.dataKind) & kDataMask) << kDataShift));
    }

    // The same key with data kind 0.
    static int32_t WithAnyDataKind(int32_t key) {
        return static_cast<int32_t>(static_cast<uint32_t>(key) & ~(kDataMask << kDataShift));
    }

    // The operator's kind key: false for a kind outside the enumeration, a
    // Custom operator without its object, and a custom type ID whose kind key
    // would not fit in 16 bits (it would spill into the layout bits and name
    // another operator's kernel).
    static bool KindKeyOf(const DnnOperator& op, uint32_t& kindKey);

    // The key of an operator's own placement; false when its kind key or a
    // placement field does not fit its bits.
    static bool OfOperator(const DnnOperator& op, int32_t& key);
};

template<EDnnDeviceKind K>
class DnnDevice;

template<>
class DnnDevice<DnnDeviceKindCPU> : public IFnIsSupportOperator {
public:
    using CpuImpl = DnnDeviceImplBase<DeviceKindCPU>;
    using MtlImpl = DnnDeviceImplBase<DeviceKindMetal>;
    // Returns a new kernel that the caller owns, or null.
    using KernelCreator = DnnKernelBase* (*)();
    using KernelSupportFn = bool (*)(const DnnOperator&, const std::vector<DnnReadWriteOperand>&);

    struct KernelEntry {
        KernelCreator creator = nullptr;
        KernelSupportFn isSupported = nullptr; // null: operators of this key are unsupported
    };

    DnnDevice();
    ~DnnDevice() override;
    DnnDevice(const DnnDevice&) = delete;
    DnnDevice& operator=(const DnnDevice&) = delete;

    // The kernel of the operator's exact key, else of its key with data kind
    // 0; null without an entry (or when the creator gives none).
    DnnKernelBase* CreateKernel(const DnnOperator& op) const;

    // The entry found as by CreateKernel decides; no entry, or an entry
    // without a support function, means unsupported (an exact entry without
    // one hides the data-kind-0 entry).
    bool IsSupportOp(const DnnOperator& op, const std::vector<DnnReadWriteOperand>& operands) const override;

    // Inserts or overwrites the entry of KernelT's kind key under `placement`.
    template<typename KernelT>
    void RegisterKernel(const DnnPhyscLayout& placement) {
        static_assert(KernelT::KindKey >= 0 && KernelT::KindKey <= DnnKernelKey::kKindKeyMask,
                      "a kernel's kind key must fit in 16 bits");
        RegisterKernel(DnnKernelKey::Make(static_cast<uint32_t>(KernelT::KindKey), placement),
                       &DnnDevice::CreateKernelOf<KernelT>, &KernelT::IsSupportOperator);
    }
    // The same for a creator and support function given directly.
    void RegisterKernel(int32_t key, KernelCreator creator, KernelSupportFn isSupported);

    // Erases the entry with exactly the key of `Kind` (custom type ID
    // `CustomIndex`) under `placement`; nothing when there is none.
    template<int Kind, int CustomIndex>
    void UnregisterKernel(const DnnPhyscLayout& placement) {
        constexpr int64_t kindKey = DnnKernelKey::KindKey(Kind, CustomIndex);
        static_assert(kindKey >= 0 && kindKey <= DnnKernelKey::kKindKeyMask, "a kind key must fit in 16 bits");
        mKernelRegistry.erase(DnnKernelKey::Make(static_cast<uint32_t>(kindKey), placement));
    }

    template<typename KernelT>
    static DnnKernelBase* CreateKernelOf() {
        return new (std::nothrow) KernelT();
    }

    // Installs the CPU implementation (the previous one is deleted). An
    // implementation of another kind than `expected` is a broken invariant.
    void SetCpuImpl(CpuImpl* cpu, EDnnImplKind expected);
    CpuImpl* GetCpuImpl() const { return mpCpuImpl.Get(); }
    MtlImpl* GetMtlImpl() const { return mpMtlImpl.Get(); }

    const std::map<int32_t, KernelEntry>& KernelRegistry() const { return mKernelRegistry; }

private:
    // The entry of the exact key, else of the key with data kind 0.
    const KernelEntry* FindEntry(const DnnOperator& op) const;

    // Destroyed in reverse: registry, then the Metal, then the CPU implementation.
    KvSmartPointer::UniquePtr<CpuImpl> mpCpuImpl;
    KvSmartPointer::UniquePtr<MtlImpl> mpMtlImpl; // no Metal implementation in this system
    std::map<int32_t, KernelEntry> mKernelRegistry;
};

using DnnCpuDevice = DnnDevice<DnnDeviceKindCPU>;

} // namespace dnn
} // namespace kova
