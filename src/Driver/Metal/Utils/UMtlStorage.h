#pragma once

// The Metal device, its buffer and texture storages, and the tensors over
// them, as the workspace and its storage pools use them.
//
// This build has no Metal framework: a Metal device never holds a Metal
// device object, so it is never initialised, every storage's Create fails and
// nothing is ever mapped. The texture requirements hold plain descriptors
// (UMtlTexture.h), so those of the packings are computed and checked like on
// a device.

#include <cstddef>
#include <cstdint>

#include "Driver/Metal/Utils/UMtlTexture.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvStorage.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvTensorShape.h"

namespace kova {

namespace KvDevice {

// A Metal device: the Metal device object and its companion (command queue).
// Without the Metal framework neither exists and the device is never
// initialised.
template<>
class Device<DeviceKindMetal> : public IDevice {
public:
    bool IsInitialized() const override { return mpMtlDevice != nullptr && mpCompanion != nullptr; }
    EDeviceKind GetDeviceKind() const override { return DeviceKindMetal; }

private:
    void* mpMtlDevice = nullptr;
    void* mpCompanion = nullptr;
};

using MtlDevice = Device<DeviceKindMetal>;

} // namespace KvDevice

template<>
struct StorageRequirement<DeviceKindMetal, ResourceKindBuffer> : KvMemory::MemoryRequirement<size_t> {};

// The texture a tensor needs: one descriptor.
template<>
struct StorageRequirement<DeviceKindMetal, ResourceKindTexture> {
    umtl::MtlTextureDescriptor descriptor;
};

using MtlTextureRequirement = StorageRequirement<DeviceKindMetal, ResourceKindTexture>;

// A byte range of a Metal buffer.
template<>
class Storage<DeviceKindMetal, ResourceKindBuffer> {
public:
    // A buffer exists, the required size is not 0 and fits, and the offset is
    // a multiple of the alignment.
    bool Satisfy(const KvMemory::MemoryRequirement<size_t>& requirement) const;
    // Releases the old buffer; false on a device that is not initialised or
    // for size 0. (A device would make size + 128 bytes, offset 0, length size.)
    bool Create(KvDevice::MtlDevice& device, size_t size);
    // Zeros over the storage's bytes; true for an empty storage.
    bool FillZeros();
    void Destroy();

    bool HasBuffer() const { return mpBuffer != nullptr; }
    // The CPU-visible address of the first byte; null without a buffer.
    void* Contents() const;
    size_t Offset() const { return mOffset; }
    size_t Length() const { return mLength; }
    KvDevice::MtlDevice* GetDevice() const { return mpDevice; }

private:
    size_t mOffset = 0;
    size_t mLength = 0;
    void* mpBuffer = nullptr;
    KvDevice::MtlDevice* mpDevice = nullptr;
};

// A Metal texture.
template<>
class Storage<DeviceKindMetal, ResourceKindTexture> {
public:
    // The texture matches the descriptor in type, format, depth, layers and
    // mipmaps, and in size; a larger 1-D or 2-D texture is accepted when allowed.
    bool Satisfy(const MtlTextureRequirement& requirement, bool allowLarger) const;
    // A texture from the descriptor on an initialised device.
    bool Create(KvDevice::MtlDevice& device, const MtlTextureRequirement& requirement);
    // Kept when it already covers the requirement; else the descriptor merged
    // with the current size (1-D, 2-D) and the texture made anew.
    bool Enlarge(KvDevice::MtlDevice& device, const MtlTextureRequirement& requirement);
    void Destroy();

    bool HasTexture() const { return mpTexture != nullptr; }
    const umtl::MtlTextureDescriptor& Descriptor() const { return mDescriptor; }
    KvDevice::MtlDevice* GetDevice() const { return mpDevice; }

private:
    void* mpTexture = nullptr;
    umtl::MtlTextureDescriptor mDescriptor;
    KvDevice::MtlDevice* mpDevice = nullptr;
};

using MtlBufferStorage = Storage<DeviceKindMetal, ResourceKindBuffer>;
using MtlTextureStorage = Storage<DeviceKindMetal, ResourceKindTexture>;

// The texture requirement of an NCHW tensor under a texture packing: method 1
// by PackingHelper<1>; 2, a 2-D texture C·W wide and N·ceil(H/4) high; 3, C·ceil(W/4)
// wide and N·H high (RGBA fp32 125 or fp16 115 texels). False for any other
// method, sizes below 1 or a texture no descriptor describes.
bool CalcTexReqFromNCHW(MtlTextureRequirement& requirement, int N, int C, int H, int W, int dataKind,
                        const PackingInfo& packing);

template<EPackingMethod M>
struct PackingHelper;

// Packing 1: a texel holds 4 channels (C > 2) or C channels; each image's
// channel groups are slices, one slice a 2-D texture, more a 2-D array.
template<>
struct PackingHelper<PackingMethodTexNCHW> {
    static bool CalcTexReqFromNCHW(MtlTextureRequirement& requirement, int N, int C, int H, int W, int dataKind,
                                   int param0, int param1);
    // Reads the texture back into a planar NCHW fp32 or fp16 buffer; false
    // without a texture (always, in a build without Metal).
    static bool UnpackTexToCpuBfrNCHW(void* dst, const MtlTextureStorage& src, int N, int C, int H, int W, int param0,
                                      int param1);
};

// A tensor in a Metal buffer.
template<>
class Tensor<MtlBufferStorage> : public ITensor {
public:
    // False unless the device is a Metal device; storage kept when it
    // satisfies and belongs to the same device, else made anew; released with
    // no element; then dense strides and the packing.
    bool Create(KvDevice::MtlDevice& device, EStorageDataKind kind, const PackingInfo& packing, size_t alignment);

    void Destroy() override { mStorage.Destroy(); }
    bool IsCreated() const override { return mStorage.HasBuffer(); }
    EDeviceKind GetDeviceKind() const override { return DeviceKindMetal; }
    EResourceKind GetResourceKind() const override { return ResourceKindBuffer; }
    // The buffer's CPU-visible contents plus the offset ("IsCreated()").
    void* Map(unsigned access) const override;
    bool Unmap(void* p, unsigned access) const override;
    KvDevice::IDevice& Device() const override;

    const TensorShape& Shape() const { return mShape; }
    void SetShape(const TensorShape& shape) { mShape = shape; }
    int Rank() const { return mShape.Size(); }
    EStorageDataKind DataKind() const { return mDataKind; }
    void SetDataKind(EStorageDataKind kind) { mDataKind = kind; }
    const PackingInfo& Packing() const { return mPacking; }
    void SetPacking(const PackingInfo& packing) { mPacking = packing; }
    const TensorStride<ResourceKindBuffer>& Strides() const { return mStrides; }
    bool UpdateStrides() { return CalcDenseStrides(mStrides.Data(), mShape); }
    MtlBufferStorage& GetStorage() { return mStorage; }
    const MtlBufferStorage& GetStorage() const { return mStorage; }

private:
    TensorShape mShape;
    EStorageDataKind mDataKind = StorageDataKindAny;
    PackingInfo mPacking;
    TensorStride<ResourceKindBuffer> mStrides;
    MtlBufferStorage mStorage;
};

// A tensor in a Metal texture; it cannot be mapped.
template<>
class Tensor<MtlTextureStorage> : public ITensor {
public:
    // False unless the device is a Metal device. With no element the texture
    // is released; otherwise the shape (rank 1 to 4) is read as NCHW with
    // leading sizes 1, and the texture kept only when it matches exactly.
    bool Create(KvDevice::MtlDevice& device, EStorageDataKind kind, const PackingInfo& packing, size_t alignment);

    void Destroy() override { mStorage.Destroy(); }
    bool IsCreated() const override { return mStorage.HasTexture(); }
    EDeviceKind GetDeviceKind() const override { return DeviceKindMetal; }
    EResourceKind GetResourceKind() const override { return ResourceKindTexture; }
    void* Map(unsigned access) const override { return nullptr; }
    bool Unmap(void* p, unsigned access) const override { return false; }
    KvDevice::IDevice& Device() const override;

    const TensorShape& Shape() const { return mShape; }
    void SetShape(const TensorShape& shape) { mShape = shape; }
    int Rank() const { return mShape.Size(); }
    EStorageDataKind DataKind() const { return mDataKind; }
    void SetDataKind(EStorageDataKind kind) { mDataKind = kind; }
    const PackingInfo& Packing() const { return mPacking; }
    void SetPacking(const PackingInfo& packing) { mPacking = packing; }
    MtlTextureStorage& GetStorage() { return mStorage; }
    const MtlTextureStorage& GetStorage() const { return mStorage; }

private:
    TensorShape mShape;
    EStorageDataKind mDataKind = StorageDataKindAny;
    PackingInfo mPacking;
    MtlTextureStorage mStorage;
};

using MtlBufferTensor = Tensor<MtlBufferStorage>;
using MtlTextureTensor = Tensor<MtlTextureStorage>;

// The [N, C, H, W] sizes of a texture tensor's shape of rank 1 to 4, leading
// sizes 1; false for other ranks.
bool TextureShapeAsNCHW(const TensorShape& shape, int (&nchw)[4]);

} // namespace kova
