/*
 * Creates CPU tensors, either over caller memory or over a block sized from the shape's dense
 * strides, and answers whether the current storage covers a shape or element count without
 * overflowing. UpdateStrides must fill mStrides before TensorStorageRequirement::Calculate reads
 * them. Both tensor forms report the default CPU device; the device passed to Create is only
 * checked.
 */
#include "Foundation/KvTensor.h"

namespace kova {

namespace {

// Every Create overload fails on a device of another kind or on one that is not yet initialized.
bool IsUsableCPUDevice(const KvDevice::Device<DeviceKindCPU>& device) {
    return device.GetDeviceKind() == DeviceKindCPU && device.IsInitialized();
}

} // namespace

KvDevice::Device<DeviceKindCPU>& CPUTensor::Device() const {
    return KvDevice::Device<DeviceKindCPU>::DefaultDevice();
}

int64_t CPUTensor::ElementCount() const {
    int64_t count = 1;
    for (int i = 0; i < mShape.Size(); ++i) count *= mShape.mData[i];
    return count;
}

bool CPUTensor::UpdateStrides() {
    return CalcDenseStrides(mStrides.Data(), mShape);
}

bool CPUTensor::IsFullyPacked() const {
    int64_t running = 1;
    // Innermost axis first: shape {2,3,4} counts as packed only with strides 12, 4, 1.
    for (int i = mShape.Size() - 1; i >= 0; --i) {
        if (mStrides.mData[i] != running) return false;
        running *= mShape.mData[i];
    }
    return true;
}

bool CPUTensor::HoldsElements(int64_t count) const {
    if (count <= 0) return true;
    const uint64_t elementSize = static_cast<uint64_t>(StorageDataKindInfo::GetElementSize(mDataKind));
    if (elementSize == 0 || !IsCreated()) return false;
    return static_cast<uint64_t>(count) <= mStorage.Size() / elementSize;
}

bool CPUTensor::HoldsItsShape() const {
    for (int i = 0; i < mShape.Size(); ++i) {
        if (mShape.mData[i] < 0) return false;
    }
    // Negative sizes are rejected before a zero-size axis can excuse the shape from needing any
    // memory.
    for (int i = 0; i < mShape.Size(); ++i) {
        if (mShape.mData[i] == 0) return true;
    }
    const uint64_t elementSize = static_cast<uint64_t>(StorageDataKindInfo::GetElementSize(mDataKind));
    if (elementSize == 0 || !IsCreated()) return false;
    uint64_t capacity = mStorage.Size() / elementSize;
    // Divides instead of multiplying: 24 elements against {2,3,4} go 12, 4, 1, true; against
    // {2,3,5} they go 12, 4, then 5 > 4, false.
    for (int i = 0; i < mShape.Size(); ++i) {
        const uint64_t size = static_cast<uint64_t>(mShape.mData[i]);
        if (size > capacity) return false;
        capacity /= size;
    }
    return capacity >= 1;
}

bool CPUTensor::Create(KvDevice::Device<DeviceKindCPU>& device, void* memory, const TensorShape& shape,
                       EStorageDataKind kind, const PackingInfo& packing) {
    // Storage is released before any check, and shape and kind are written before the size checks,
    // so a failure past the rank check leaves no storage but the new shape and kind.
    mStorage.Destroy();
    if (!IsUsableCPUDevice(device)) return false;
    if (shape.Size() < 0 || shape.Size() > MaxTensorDim) return false;
    mShape = shape;
    mDataKind = kind;
    bool hasZeroSize = false;
    for (int size : mShape) hasZeroSize = hasZeroSize || size == 0;
    // A zero-size axis skips allocation; UpdateStrides below still rejects negative sizes in that
    // case.
    if (!hasZeroSize) {
        int64_t count = 1;
        for (int size : mShape) {
            if (size < 0) return false;
            count *= size;
            if (count > INT32_MAX) return false;
        }
        const int elementSize = StorageDataKindInfo::GetElementSize(kind);
        if (elementSize == 0) return false;
        StorageRequirement<DeviceKindCPU, ResourceKindBuffer> requirement;
        requirement.size = static_cast<size_t>(count) * static_cast<size_t>(elementSize);
        requirement.alignment = 64;
        if (!mStorage.Create(device, memory, requirement)) return false;
    }
    // Strides come after allocation, so their failure must release the block just made.
    if (!UpdateStrides()) {
        mStorage.Destroy();
        return false;
    }
    mPacking = packing;
    return true;
}

bool CPUTensor::Create(KvDevice::Device<DeviceKindCPU>& device, EStorageDataKind kind, const PackingInfo& packing,
                       size_t alignment) {
    if (!IsUsableCPUDevice(device)) {
        mStorage.Destroy();
        return false;
    }
    KV_CHECK(mShape.Size() >= 0 && mShape.Size() <= MaxTensorDim);
    mDataKind = kind;
    bool hasZeroSize = false;
    for (int size : mShape) hasZeroSize = hasZeroSize || size == 0;
    StorageRequirement<DeviceKindCPU, ResourceKindBuffer> requirement;
    // Calculate reads strides[0], hence UpdateStrides first: {2,3,4} gives strides 12, 4, 1, and 2
    // × 12 = 24 elements times the element size.
    if (!UpdateStrides() ||
        (!hasZeroSize && !TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer>::Calculate<int>(
                             requirement, mShape.Size(), mShape.Data(), mStrides.Data(), kind, packing, alignment))) {
        mStorage.Destroy();
        return false;
    }
    // Satisfy decides whether the existing block is kept; only a refused block is replaced by a
    // fresh one at the requested alignment.
    if (hasZeroSize) {
        mStorage.Destroy();
    } else if (!mStorage.Satisfy(requirement)) {
        mStorage.Destroy();
        if (!mStorage.Create(requirement.size, requirement.alignment)) return false;
    }
    mPacking = packing;
    return true;
}

bool CPUTensor::Create(KvDevice::Device<DeviceKindCPU>& device, const TensorShape& shape, EStorageDataKind kind,
                       const PackingInfo& packing, size_t alignment) {
    // The rank is checked before mShape is overwritten, so a rejected shape leaves the old one in
    // place.
    if (shape.Size() < 0 || shape.Size() > MaxTensorDim) return false;
    mShape = shape;
    return Create(device, kind, packing, alignment);
}

} // namespace kova

namespace kova {

KvDevice::Device<DeviceKindCPU>& CPUTextureTensor::Device() const {
    return KvDevice::Device<DeviceKindCPU>::DefaultDevice();
}

bool CPUTextureTensor::Create(KvDevice::Device<DeviceKindCPU>& device, EStorageDataKind kind,
                              const PackingInfo& packing, size_t alignment) {
    mStorage.Destroy();
    if (!IsUsableCPUDevice(device)) return false;
    mDataKind = kind;
    // Shape {1,0,3} succeeds; rank 0 or all-positive sizes fail.
    for (int i = 0; i < mShape.Size(); ++i) {
        if (mShape.mData[i] == 0) {
            mPacking = packing;
            return true;
        }
    }
    // Any element at all: the CPU lays out no texels.
    return false;
}

} // namespace kova
