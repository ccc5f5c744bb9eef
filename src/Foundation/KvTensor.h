#pragma once

#include "Foundation/KvDevice.h"
#include "Foundation/KvStorage.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensorShape.h"

#include <cstddef>
#include <cstdint>

namespace kova {

// How a tensor's elements are packed into its storage. CPU memory is plain;
// the texture packings put four channels into one texel of a Metal texture.
enum EPackingMethod : int32_t {
    PackingMethodNone = 0,
    PackingMethodTexNCHW = 1,
    PackingMethodTexNHWC = 2,
    PackingMethodTexNHCW = 3,
    PackingMethodCount
};

// Carried by every tensor from its creation. For a channel-blocked CPU
// tensor (NCScB, NSCcB, …) `channels` holds the real channel count C, whose
// shape pads the channels up to whole blocks; all zero for a plain tensor.
struct PackingInfo {
    int32_t method = PackingMethodNone;
    int32_t param = 0;
    int32_t channels = 0;

    friend bool operator==(const PackingInfo& a, const PackingInfo& b) {
        return a.method == b.method && a.param == b.param && a.channels == b.channels;
    }
    friend bool operator!=(const PackingInfo& a, const PackingInfo& b) { return !(a == b); }
};

// The storage a tensor of a given shape, data kind and packing needs.
template<EDeviceKind D, EResourceKind R>
struct TensorStorageRequirement;

template<>
struct TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer> {
    // Bytes = sizes[0] × strides[0] × element size (one element for rank 0).
    // The alignment must be above 0 (fatal otherwise). False for kinds without
    // an element size, negative sizes and on overflow.
    template<typename T>
    static bool Calculate(StorageRequirement<DeviceKindCPU, ResourceKindBuffer>& requirement, int dim, const T* pSizes,
                          const T* pStrides, int kind, const PackingInfo& packing, size_t align);
};

// The abstract tensor: shape, data kind, packing and strides live in the
// device forms.
class ITensor {
public:
    virtual ~ITensor() = default;
    // Releases the storage; shape, data kind and strides stay.
    virtual void Destroy() = 0;
    // True when the tensor has memory.
    virtual bool IsCreated() const = 0;
    virtual EDeviceKind GetDeviceKind() const = 0;
    virtual EResourceKind GetResourceKind() const = 0;
    virtual void* Map(unsigned access) const = 0;
    virtual bool Unmap(void* p, unsigned access) const = 0;
    virtual KvDevice::IDevice& Device() const = 0;
};

template<typename StorageT>
class Tensor;

// The CPU tensor: what the SDK, the workspace, the kernels and the NumPy
// files exchange. Copies share the memory block.
//
//   CPUTensor t;
//   t.Shape() = TensorShape{2, 3, 4};
//   if (!t.Create(KvDevice::CPUDevice::DefaultDevice(), StorageDataKindFloat32, {}, 64)) ...
//   float* p = t.DataAs<float>();   // strides 12, 4, 1
template<>
class Tensor<CPUStorage> : public ITensor {
public:
    using StorageType = CPUStorage;

    Tensor() = default;
    Tensor(const Tensor&) = default;
    Tensor(Tensor&&) noexcept = default;
    Tensor& operator=(const Tensor&) = default;
    Tensor& operator=(Tensor&&) noexcept = default;
    ~Tensor() override = default;

    // A tensor over caller memory, which must be 64-byte aligned and outlive
    // the tensor. A shape with a size of 0 gives a tensor without storage.
    // False for a non-CPU device, a rank above 8, kinds without an element
    // size, negative sizes or an element count above INT32_MAX.
    bool Create(KvDevice::Device<DeviceKindCPU>& device, void* memory, const TensorShape& shape, EStorageDataKind kind,
                const PackingInfo& packing);

    // Storage for the shape already set: kept when the current storage
    // satisfies the need, else a fresh block at `alignment`. With 0 elements
    // the storage is released. Then dense strides and the packing are set.
    bool Create(KvDevice::Device<DeviceKindCPU>& device, EStorageDataKind kind, const PackingInfo& packing,
                size_t alignment);

    // Sets the shape, then creates as above.
    bool Create(KvDevice::Device<DeviceKindCPU>& device, const TensorShape& shape, EStorageDataKind kind,
                const PackingInfo& packing = PackingInfo(), size_t alignment = 64);

    void Destroy() override { mStorage.Destroy(); }
    bool IsCreated() const override { return mStorage.HasData(); }
    EDeviceKind GetDeviceKind() const override { return DeviceKindCPU; }
    EResourceKind GetResourceKind() const override { return ResourceKindBuffer; }
    void* Map(unsigned access) const override { return mStorage.Data(); }
    bool Unmap(void* p, unsigned access) const override { return true; }
    KvDevice::Device<DeviceKindCPU>& Device() const override;

    const TensorShape& Shape() const { return mShape; }
    TensorShape& Shape() { return mShape; }
    void SetShape(const TensorShape& shape) { mShape = shape; }
    int Rank() const { return mShape.Size(); }
    // Sizes multiplied (1 for rank 0); 64-bit, so it cannot overflow for shapes
    // that passed Create.
    int64_t ElementCount() const;

    EStorageDataKind DataKind() const { return mDataKind; }
    void SetDataKind(EStorageDataKind kind) { mDataKind = kind; }
    const PackingInfo& Packing() const { return mPacking; }
    void SetPacking(const PackingInfo& packing) { mPacking = packing; }
    const TensorStride<ResourceKindBuffer>& Strides() const { return mStrides; }
    TensorStride<ResourceKindBuffer>& Strides() { return mStrides; }
    const CPUStorage& GetStorage() const { return mStorage; }
    CPUStorage& GetStorage() { return mStorage; }

    // The address of element 0 (block data + storage offset), null without memory.
    void* Data() const { return mStorage.Data(); }
    template<typename T>
    T* DataAs() const {
        return static_cast<T*>(mStorage.Data());
    }

    // Same rank and sizes.
    bool HasShape(const TensorShape& shape) const { return mShape == shape; }
    // Strides are the dense row-major strides of the shape (rank 0 counts as packed).
    bool IsFullyPacked() const;

    // True when the memory holds `count` elements of the data kind (always for
    // a count <= 0). Kernels check this before writing, so that a tensor whose
    // shape or kind changed after its memory was made is refused, never
    // overrun. Compared by division: a huge count cannot overflow.
    bool HoldsElements(int64_t count) const;
    // True when the sizes are not negative and the memory holds the shape's
    // elements (a shape with a size of 0 needs none). The product is bounded
    // as it grows, so a caller's huge shape cannot overflow it.
    bool HoldsItsShape() const;

    // Recomputes dense strides for the current shape; false for a negative
    // size or an element count above INT32_MAX.
    bool UpdateStrides();

private:
    TensorShape mShape;
    EStorageDataKind mDataKind = StorageDataKindAny;
    PackingInfo mPacking;
    TensorStride<ResourceKindBuffer> mStrides;
    CPUStorage mStorage;
};

using CPUTensor = Tensor<CPUStorage>;

// The CPU tensor of an operand in a texture layout: shape, data kind and
// packing without texels. It can only be created empty; kernels that work on
// textures run on Metal.
template<>
class Tensor<CPUTextureStorage> : public ITensor {
public:
    using StorageType = CPUTextureStorage;

    // With 0 elements: releases the storage, stores the packing, true.
    // Any element: false (storage released), as the CPU holds no texels.
    bool Create(KvDevice::Device<DeviceKindCPU>& device, EStorageDataKind kind, const PackingInfo& packing,
                size_t alignment);

    void Destroy() override { mStorage.Destroy(); }
    bool IsCreated() const override { return mStorage.HasData(); }
    EDeviceKind GetDeviceKind() const override { return DeviceKindCPU; }
    EResourceKind GetResourceKind() const override { return ResourceKindTexture; }
    void* Map(unsigned access) const override { return mStorage.Data(); }
    bool Unmap(void* p, unsigned access) const override { return true; }
    KvDevice::Device<DeviceKindCPU>& Device() const override;

    const TensorShape& Shape() const { return mShape; }
    TensorShape& Shape() { return mShape; }
    void SetShape(const TensorShape& shape) { mShape = shape; }
    int Rank() const { return mShape.Size(); }
    EStorageDataKind DataKind() const { return mDataKind; }
    void SetDataKind(EStorageDataKind kind) { mDataKind = kind; }
    const PackingInfo& Packing() const { return mPacking; }
    void SetPacking(const PackingInfo& packing) { mPacking = packing; }
    const CPUTextureStorage& GetStorage() const { return mStorage; }
    CPUTextureStorage& GetStorage() { return mStorage; }

private:
    TensorShape mShape;
    EStorageDataKind mDataKind = StorageDataKindAny;
    PackingInfo mPacking;
    CPUTextureStorage mStorage;
};

using CPUTextureTensor = Tensor<CPUTextureStorage>;

template<typename T>
bool TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer>::Calculate(
    StorageRequirement<DeviceKindCPU, ResourceKindBuffer>& requirement, int dim, const T* pSizes, const T* pStrides,
    int kind, const PackingInfo& packing, size_t align) {
    KV_CHECK(align > 0);
    int64_t count = 1; // a rank-0 tensor holds one element
    if (dim != 0) {
        KV_CHECK(dim > 0 && pSizes && pStrides);
        const int64_t size0 = static_cast<int64_t>(pSizes[0]);
        const int64_t stride0 = static_cast<int64_t>(pStrides[0]);
        if (size0 < 0 || stride0 < 0) return false;
        // Both factors are below 2^31 for int-like T, so the product cannot overflow 64 bits.
        if (size0 > INT32_MAX || stride0 > INT32_MAX) return false;
        count = size0 * stride0;
        if (count > INT32_MAX) return false;
    }
    const int elementSize = StorageDataKindInfo::GetElementSize(kind);
    if (elementSize == 0) return false;
    requirement.size = static_cast<size_t>(count) * static_cast<size_t>(elementSize);
    requirement.alignment = align;
    return true;
}

} // namespace kova
