#include "DNN/KvDnnWorkspace.h"

#include <cstring>

#include "DNN/KvDnnLayout.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace {

bool IsTextureLayoutKind(int kind) {
    return kind == TensorLayoutKindNHxWCc4 || kind == TensorLayoutKindHCxWNc4 || kind == TensorLayoutKindNTHW4;
}

} // namespace

bool DnnWorkspace::Initialize(uint64_t operatorCount, const std::vector<DnnReadWriteOperand>& readWrite,
                              const std::vector<DnnReadOnlyOperand>& readOnly) {
    mOpStats.assign(operatorCount, OpStats());
    mCpuTimes.assign(operatorCount, 0.0);
    mMtlTimes.assign(operatorCount, 0.0);
    mOperatorCount = operatorCount;
    if (!mShapeManager.Initialize(readWrite)) return false;
    mpReadOnlyOperands = &readOnly;
    mRWTensorBs.assign(readWrite.size(), CPUTensor());
    return KvDevice::CPUDevice::DefaultDevice().IsInitialized();
}

void DnnWorkspace::Clear() {
    mRWTensorBs.clear();
    mShapeManager.Clear();
    mpReadOnlyOperands = nullptr;
}

DnnReadWriteOperand& DnnWorkspace::RWOperand(int index) {
    std::vector<DnnReadWriteOperand>& mReadWriteOperands = mShapeManager.mReadWriteOperands;
    const size_t idx = static_cast<size_t>(static_cast<unsigned>(index));
    KV_CHECK(idx < mReadWriteOperands.size());
    return mReadWriteOperands[idx];
}

const DnnReadWriteOperand& DnnWorkspace::RWOperand(int index) const {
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

CPUTensor& DnnWorkspace::CpuTensorB(int index) {
    const size_t idx = static_cast<size_t>(static_cast<unsigned>(index));
    KV_CHECK(static_cast<size_t>(idx) < mRWTensorBs.size());
    return mRWTensorBs[idx];
}

Status DnnWorkspace::DetectReshape(uint64_t idx) {
    const std::vector<DnnReadWriteOperand>& operands = ReadWriteOperands();
    if (idx >= operands.size()) {
        return KV_STATUS(StatusCodeDnnInputReshape, "Illegal readWriteOperand index: " << idx);
    }
    const DnnReadWriteOperand& operand = operands[idx];
    // The library carries CPU tensors only: texture layouts and other devices
    // have no tensor here.
    if (operand.physcLayout.deviceKind != DeviceKindCPU || IsTextureLayoutKind(operand.physcLayout.layoutKind) ||
        idx >= mRWTensorBs.size()) {
        return KV_STATUS(StatusCodeDnnInputReshape, "Empty tensor[" << idx << "]");
    }
    const CPUTensor& tensor = mRWTensorBs[idx];
    if (tensor.DataKind() != operand.tensorParams.dataKind) {
        return KV_STATUS(StatusCodeDnnInputReshape, "Illegal data kind for readWriteOperand["
                                                        << idx << "], expected "
                                                        << GetStorageDataKindName(operand.tensorParams.dataKind)
                                                        << " but got " << GetStorageDataKindName(tensor.DataKind()));
    }
    return mShapeManager.DetectUpdateAsPerPhyscShape(idx, tensor.Shape());
}

bool DnnWorkspace::RecreateTensor(uint64_t idx, bool zeroInit) {
    if (!mShapeManager.DetectUpdate(idx)) return false;
    const DnnReadWriteOperand& operand = mShapeManager.mReadWriteOperands[idx];
    if (operand.physcLayout.deviceKind != DeviceKindCPU || idx >= mRWTensorBs.size()) return false;
    TensorShape shape;
    if (!operand.ToPhyscShape(shape)) return false;
    const int dataKind = operand.tensorParams.dataKind;
    if (operand.tensorParams.ElementSize() == 0) return false;
    CPUTensor& tensor = mRWTensorBs[idx];
    if (!tensor.Create(KvDevice::CPUDevice::DefaultDevice(), shape, static_cast<EStorageDataKind>(dataKind))) {
        return false;
    }
    if (zeroInit && tensor.Data()) {
        std::memset(tensor.Data(), 0, static_cast<size_t>(tensor.ElementCount()) * operand.tensorParams.ElementSize());
    }
    return OnRecreated(idx);
}

bool DnnWorkspace::ReshapeImpl(uint64_t idx, const DnnSizeLimitedArray<int, 8>& shape) {
    if (idx >= ReadWriteOperands().size()) return false;
    if (!mShapeManager.DetectUpdateAsPerLogicShape(idx, shape)) return false;
    if (!mShapeManager.mIsShapeChanged[idx]) return true;
    return RecreateTensor(idx, false);
}

bool DnnWorkspace::ShareInputTensor(uint64_t idx, const CPUTensor& tensor) {
    if (idx >= mRWTensorBs.size()) return false;
    mRWTensorBs[idx] = tensor;
    return true;
}

bool DnnWorkspace::OnRecreated(uint64_t idx) {
    if (idx >= ReadWriteOperands().size()) return false;
    const int device = ReadWriteOperands()[idx].physcLayout.deviceKind;
    return device == DeviceKindCPU || device == DeviceKindMetal;
}

bool DnnWorkspace::Sync(int deviceKindA, int deviceKindB) {
    if (deviceKindA == DeviceKindCPU || deviceKindB == DeviceKindCPU) {
        const int other = deviceKindA == DeviceKindCPU ? deviceKindB : deviceKindA;
        // No Metal part exists in this library: nothing is pending there.
        return other == DeviceKindCPU;
    }
    KV_LOGE << "Sync between non-CPU devices not supported currently!";
    return false;
}

CPUTensor& DnnWorkspace::SyncGetCpuTensorBImpl(int index) {
    static CPUTensor* const spEmptyTensor = new CPUTensor();
    const std::vector<DnnReadWriteOperand>& mReadWriteOperands = ReadWriteOperands();
    const size_t idx = static_cast<size_t>(static_cast<unsigned>(index));
    KV_CHECK(idx < mReadWriteOperands.size());
    const DnnPhyscLayout& layout = mReadWriteOperands[idx].physcLayout;
    if (IsLogicalLayoutKind(layout.layoutKind) && layout.deviceKind == DeviceKindCPU && idx < mRWTensorBs.size()) {
        return mRWTensorBs[idx];
    }
    return *spEmptyTensor;
}

} // namespace dnn
} // namespace kova
