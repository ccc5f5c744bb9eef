/*
 * Sets up the workspace's shape manager, CPU pools and CPU scratch storage, plus the Metal part
 * when a Metal device is given. It also gives checked access to operands, tensors and per-operator
 * counters and handles the shapes of each run. Caller-set input tensors pass through
 * DetectReshape, which turns a channel-blocked physical shape into a logical one before the shape
 * manager compares it. ReshapeImpl and RecreateTensor record shape changes and lay the operand's
 * tensor out again in the pool of the device its layout names. Both device parts receive the
 * address of the one shape manager in the constructor, so they see the same operands and flags.
 */
#include "DNN/KvDnnWorkspace.h"

#include <cstring>

#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnPlanner.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace {

// The Metal device a CPU device carries. No Metal device implementation is
// registered in this library, so there is none.
KvDevice::MtlDevice* CarriedMetalDevice(const DnnCpuDevice& device) {
    return nullptr;
}

} // namespace

// Both parts get the address of this workspace's shape manager; the workspace cannot be copied, so
// that address stays with it.
DnnWorkspace::DnnWorkspace() : mCpuWorkspace(&mShapeManager), mMtlWorkspace(&mShapeManager) {
    // With a load factor of 1 the kernel-data map may hold as many entries as it has buckets
    // before rehashing.
    mKernelData.max_load_factor(1.0f);
}

bool DnnWorkspace::InitializeCommon(KvDevice::MtlDevice* pMtlDevice, uint64_t operatorCount,
                                    const std::vector<DnnReadWriteOperand>& readWrite,
                                    const std::vector<DnnReadOnlyOperand>& readOnly, const WorkMemoryPlan& plan) {
    // The per-operator lists are sized before any step can fail, so even a false return leaves
    // them operatorCount long.
    mOpStats.assign(operatorCount, OpStats());
    mCpuTimes.assign(operatorCount, 0.0);
    mMtlTimes.assign(operatorCount, 0.0);
    mOperatorCount = operatorCount;
    // An empty read-write list stops here, before the read-only address is stored.
    if (!mShapeManager.Initialize(readWrite)) return false;
    mpReadOnlyOperands = &readOnly;

    KvDevice::CPUDevice& cpu = KvDevice::CPUDevice::DefaultDevice();
    // The CPU pools get one slot per read-write operand, laid over `plan`.
    if (!mCpuWorkspace.mPoolStorageManager.Initialize(&cpu, readWrite.size(), plan)) return false;
    DnnTempStorageManager<DeviceKindCPU>& temp = mCpuWorkspace.mTempStorageManager;
    // The scratch storages are cleared before the device check, so a failed check leaves none
    // behind and no device set.
    temp.Clear();
    if (!cpu.IsInitialized()) return false;
    temp.SetDevice(&cpu);

    // The Metal part is readied only when a device is given, in the same steps as the CPU part.
    if (pMtlDevice != nullptr) {
        if (!mMtlWorkspace.mPoolStorageManager.Initialize(pMtlDevice, readWrite.size(), plan)) return false;
        mMtlWorkspace.mTempStorageManager.Clear();
        if (!pMtlDevice->IsInitialized()) return false;
        mMtlWorkspace.mTempStorageManager.SetDevice(pMtlDevice);
    }
    return true;
}

bool DnnWorkspace::Initialize(const DnnCpuDevice& device, uint64_t operatorCount,
                              const std::vector<DnnReadWriteOperand>& readWrite,
                              const std::vector<DnnReadOnlyOperand>& readOnly, const WorkMemoryPlan& plan) {
    return InitializeCommon(CarriedMetalDevice(device), operatorCount, readWrite, readOnly, plan);
}

bool DnnWorkspace::Initialize(uint64_t operatorCount, const std::vector<DnnReadWriteOperand>& readWrite,
                              const std::vector<DnnReadOnlyOperand>& readOnly) {
    return InitializeCommon(nullptr, operatorCount, readWrite, readOnly, WorkMemoryPlan());
}

void DnnWorkspace::Clear() {
    mCpuWorkspace.Clear();
    mMtlWorkspace.Clear();
    mShapeManager.Clear();
    mpReadOnlyOperands = nullptr;
    mKernelData.clear();
    // Assigning a default allocator drops the per-thread scratch allocators set by the execution.
    mCpuTempAllocator = KvMemory::MtWorkspaceAllocator();
}

DnnReadWriteOperand& DnnWorkspace::RWOperand(int index) {
    std::vector<DnnReadWriteOperand>& mReadWriteOperands = mShapeManager.mReadWriteOperands;
    const size_t idx = static_cast<size_t>(static_cast<unsigned>(index));
    KV_CHECK(idx < mReadWriteOperands.size());
    return mReadWriteOperands[idx];
}

const DnnReadWriteOperand& DnnWorkspace::RWOperand(int index) const {
    // The cast only reaches the checked non-const form; nothing is modified.
    return const_cast<DnnWorkspace*>(this)->RWOperand(index);
}

const std::vector<DnnReadOnlyOperand>& DnnWorkspace::ReadOnlyOperands() const {
    KV_CHECK(mpReadOnlyOperands);
    return *mpReadOnlyOperands;
}

const DnnReadOnlyOperand& DnnWorkspace::ROOperand(int idx) const {
    const std::vector<DnnReadOnlyOperand>& operands = ReadOnlyOperands();
    auto IsROOperandIndexValid = [&](int i) { return i >= 0 && static_cast<size_t>(i) < operands.size(); };
    KV_CHECK(IsROOperandIndexValid(idx));
    return operands[idx];
}

OpStats& DnnWorkspace::GetOpStats(int idx) {
    KV_CHECK(IsOperatorIndexValid(idx));
    return mOpStats[idx];
}

const OpStats& DnnWorkspace::GetOpStats(int idx) const {
    KV_CHECK(IsOperatorIndexValid(idx));
    return mOpStats[idx];
}

CPUTensor& DnnWorkspace::CpuTensorB(int index) {
    std::vector<CPUTensor>& mRWTensorBs = mCpuWorkspace.mPoolStorageManager.mRWTensorBs;
    const size_t idx = static_cast<size_t>(static_cast<unsigned>(index));
    KV_CHECK(static_cast<size_t>(idx) < mRWTensorBs.size());
    return mRWTensorBs[idx];
}

CPUTextureTensor& DnnWorkspace::CpuTensorT(int index) {
    std::vector<CPUTextureTensor>& mRWTensorTs = mCpuWorkspace.mPoolStorageManager.mRWTensorTs;
    const size_t idx = static_cast<size_t>(static_cast<unsigned>(index));
    KV_CHECK(static_cast<size_t>(idx) < mRWTensorTs.size());
    return mRWTensorTs[idx];
}

namespace {

// The logical shape of an input given in a channel-blocked layout (channel
// first [N, Cb, S..., B] or channel last [N, S..., Cb, B]): the channel count
// is the tensor's packing.channels, else the operand's current one when its
// blocks match, else every lane. The shape is checked by converting it back.
// Other layouts: the tensor's shape as it is.
bool LogicalShapeOfInput(const DnnReadWriteOperand& operand, const CPUTensor& tensor, TensorShape& logical) {
    const int kind = operand.physcLayout.layoutKind;
    const TensorShape& shape = tensor.Shape();
    const bool channelFirst =
        kind == TensorLayoutKindNCWcB || kind == TensorLayoutKindNCHWcB || kind == TensorLayoutKindNCScB;
    const bool channelLast = kind == TensorLayoutKindNWCc4 || kind == TensorLayoutKindNHWCc4 ||
                             kind == TensorLayoutKindNSCcB || kind == TensorLayoutKindNSCc4;
    if (!channelFirst && !channelLast) {
        logical = shape;
        return true;
    }
    const int rank = shape.Size();
    // A blocked shape needs at least one leading axis, the block axis and the lane axis.
    if (rank < 3) return false;
    const int lanes = shape[rank - 1];
    const int blockAxis = channelFirst ? 1 : rank - 2;
    const int blocks = shape[blockAxis];
    if (lanes < 1 || blocks < 0) return false;
    const DnnSizeLimitedArray<int, 8>& current = operand.tensorParams.logicShape;
    // The operand's current channel count is used only when its rank equals the blocked rank minus
    // the lane axis; otherwise -1 rules it out.
    const int currentC = current.Size() == rank - 1 ? current[channelFirst ? 1 : rank - 2] : -1;
    int channels = tensor.Packing().channels;
    if (channels <= 0) {
        // Example: 2 blocks of 4 lanes with a current C of 6 gives (6 + 3) / 4 = 2, which matches,
        // so C stays 6. With a current C of 10, (10 + 3) / 4 = 3 differs from 2, so C becomes 2 *
        // 4 = 8.
        channels = currentC > 0 && (currentC + lanes - 1) / lanes == blocks ? currentC : blocks * lanes;
    }
    logical.SetSize(rank - 1);
    // The lane axis is dropped and the block axis takes the channel count, e.g. channel-first [1,
    // 2, 5, 4] with 6 channels gives [1, 6, 5].
    for (int i = 0; i < rank - 1; ++i) logical[i] = i == blockAxis ? channels : shape[i];
    // A copy is converted back, so the operand itself is untouched, and a channel count that
    // rebuilds a different physical shape is rejected.
    DnnReadWriteOperand probe = operand;
    probe.tensorParams.logicShape.Set(logical.Size(), logical.Data());
    TensorShape back;
    return probe.ToPhyscShape(back) && back == shape;
}

} // namespace

Status DnnWorkspace::DetectReshape(uint64_t idx) {
    const std::vector<DnnReadWriteOperand>& operands = ReadWriteOperands();
    if (idx >= operands.size()) {
        return KV_STATUS(StatusCodeDnnInputReshape, "Illegal readWriteOperand index: " << idx);
    }
    const DnnReadWriteOperand& operand = operands[idx];
    const DnnPoolStorageManager<DeviceKindCPU>& pools = mCpuWorkspace.mPoolStorageManager;
    // Only a CPU operand can be picked up, and both tensor lists must reach idx before either is
    // read.
    if (operand.physcLayout.deviceKind != DeviceKindCPU || idx >= pools.mRWTensorBs.size() ||
        idx >= pools.mRWTensorTs.size()) {
        return KV_STATUS(StatusCodeDnnInputReshape, "Empty tensor[" << idx << "]");
    }
    const bool texture = IsTextureLayoutKind(operand.physcLayout.layoutKind);
    const EStorageDataKind tensorKind = texture ? pools.mRWTensorTs[idx].DataKind() : pools.mRWTensorBs[idx].DataKind();
    const TensorShape& tensorShape = texture ? pools.mRWTensorTs[idx].Shape() : pools.mRWTensorBs[idx].Shape();
    // The data kind is checked before the shape, so a tensor of the wrong kind never changes the
    // recorded shape.
    if (tensorKind != operand.tensorParams.dataKind) {
        return KV_STATUS(StatusCodeDnnInputReshape, "Illegal data kind for readWriteOperand["
                                                        << idx << "], expected "
                                                        << GetStorageDataKindName(operand.tensorParams.dataKind)
                                                        << " but got " << GetStorageDataKindName(tensorKind));
    }
    // Texture tensors go to the shape manager with their shape as it is, without the blocked
    // conversion.
    if (texture) return mShapeManager.DetectUpdateAsPerPhyscShape(idx, tensorShape);
    TensorShape logical;
    if (!LogicalShapeOfInput(operand, pools.mRWTensorBs[idx], logical)) {
        return KV_STATUS(StatusCodeDnnInputReshape, "Illegal blocked shape for readWriteOperand[" << idx << "]");
    }
    return mShapeManager.DetectUpdateAsPerPhyscShape(idx, logical);
}

bool DnnWorkspace::RecreateTensor(uint64_t idx, bool zeroInit) {
    // DetectUpdate comes first: a bad index fails before any pool is touched, and the recorded
    // parameters match the shape the tensor is laid out for.
    if (!mShapeManager.DetectUpdate(idx)) return false;
    const DnnReadWriteOperand& operand = mShapeManager.mReadWriteOperands[idx];
    switch (operand.physcLayout.deviceKind) {
    case DeviceKindCPU: return mCpuWorkspace.mPoolStorageManager.RecreateTensor(idx, operand, zeroInit);
    case DeviceKindMetal: return mMtlWorkspace.mPoolStorageManager.RecreateTensor(idx, operand, zeroInit);
    default: return false;
    }
}

bool DnnWorkspace::ReshapeImpl(uint64_t idx, const DnnSizeLimitedArray<int, 8>& shape) {
    if (idx >= ReadWriteOperands().size()) return false;
    if (!mShapeManager.DetectUpdateAsPerLogicShape(idx, shape)) return false;
    // The flag belongs to the operand, not to this call, so a change not yet cleared also leads to
    // a recreate.
    if (!mShapeManager.mIsShapeChanged[idx]) return true;
    return RecreateTensor(idx, false);
}

bool DnnWorkspace::CpuTensorHoldsItsShape(uint64_t idx) const {
    const std::vector<DnnReadWriteOperand>& operands = ReadWriteOperands();
    if (idx >= operands.size()) return false;
    const DnnPhyscLayout& layout = operands[idx].physcLayout;
    if (layout.deviceKind != DeviceKindCPU || IsTextureLayoutKind(layout.layoutKind)) return true;
    const DnnPoolStorageManager<DeviceKindCPU>& pools = mCpuWorkspace.mPoolStorageManager;
    const std::vector<CPUTensor>& tensors = pools.mRWTensorBs;
    if (idx >= tensors.size()) return false;
    // No kernel reads an operand kept without storage.
    if (pools.IsShapeOnly(idx)) return true;
    const CPUTensor& tensor = tensors[idx];
    if (!tensor.HoldsItsShape()) return false;
    // A shape without elements needs neither memory nor dense strides.
    const TensorShape& shape = tensor.Shape();
    for (int d = 0; d < shape.Size(); ++d) {
        if (shape[d] == 0) return true;
    }
    return tensor.IsFullyPacked();
}

bool DnnWorkspace::ShareInputTensor(uint64_t idx, const CPUTensor& tensor) {
    std::vector<CPUTensor>& tensors = mCpuWorkspace.mPoolStorageManager.mRWTensorBs;
    if (idx >= tensors.size()) return false;
    // No shape or data kind check is made here; DetectReshape is the method that makes them.
    tensors[idx] = tensor;
    return true;
}

bool DnnWorkspace::OnRecreated(uint64_t idx) {
    if (idx >= ReadWriteOperands().size()) return false;
    const int device = ReadWriteOperands()[idx].physcLayout.deviceKind;
    // Nothing is done for the operand; the result only tells whether its device has a part here.
    return device == DeviceKindCPU || device == DeviceKindMetal;
}

bool DnnWorkspace::Sync(int deviceKindA, int deviceKindB) {
    // Any pair that includes the CPU is handled. CPU with CPU needs no copy. CPU with Metal, in
    // either order, goes to the Metal part as CPU-to-Metal.
    if (deviceKindA == DeviceKindCPU || deviceKindB == DeviceKindCPU) {
        const int other = deviceKindA == DeviceKindCPU ? deviceKindB : deviceKindA;
        if (other == DeviceKindMetal) return mMtlWorkspace.Sync(DeviceKindCPU, DeviceKindMetal);
        return other == DeviceKindCPU;
    }
    KV_LOGE << "Sync between non-CPU devices not supported currently!";
    return false;
}

CPUTensor& DnnWorkspace::SyncGetCpuTensorBImpl(int index) {
    // Allocated once and never freed, so the returned reference stays valid; it is shared by every
    // caller that gets no tensor of its own.
    static CPUTensor* const spEmptyTensor = new CPUTensor();
    const std::vector<DnnReadWriteOperand>& mReadWriteOperands = ReadWriteOperands();
    const size_t idx = static_cast<size_t>(static_cast<unsigned>(index));
    KV_CHECK(idx < mReadWriteOperands.size());
    const DnnPhyscLayout& layout = mReadWriteOperands[idx].physcLayout;
    std::vector<CPUTensor>& mRWTensorBs = mCpuWorkspace.mPoolStorageManager.mRWTensorBs;
    // Only a CPU operand in a logical layout with a tensor in the pool returns that tensor.
    if (IsLogicalLayoutKind(layout.layoutKind) && layout.deviceKind == DeviceKindCPU && idx < mRWTensorBs.size()) {
        return mRWTensorBs[idx];
    }
    return *spEmptyTensor;
}

bool DnnWorkspace::SaveTensor(uint64_t idx, const char* path) const {
    const std::vector<DnnReadWriteOperand>& operands = ReadWriteOperands();
    if (idx >= operands.size()) return false;
    const DnnPhyscLayout& layout = operands[idx].physcLayout;
    // Each device's pools check their own list length, since the two parts can hold different
    // numbers of tensors.
    if (layout.deviceKind == DeviceKindCPU) {
        const DnnPoolStorageManager<DeviceKindCPU>& pools = mCpuWorkspace.mPoolStorageManager;
        if (idx >= pools.mRWTensorBs.size()) return false;
        return pools.SaveTensor(idx, path, layout.layoutKind);
    }
    if (layout.deviceKind == DeviceKindMetal) {
        const DnnPoolStorageManager<DeviceKindMetal>& pools = mMtlWorkspace.mPoolStorageManager;
        if (idx >= pools.mRWTensorBs.size()) return false;
        return pools.SaveTensor(idx, path, layout.layoutKind);
    }
    // Any other device kind has no part to hold the tensor.
    return false;
}

} // namespace dnn
} // namespace kova
