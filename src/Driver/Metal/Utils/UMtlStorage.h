#pragma once

// The Metal device, its buffer and texture storages, the texture requirement,
// and the tensors over them, as the workspace and its storage pools use them.
//
// A Metal device holds the platform's device object; the library never fills
// one (no Metal device implementation is registered), so in the library a
// device is never initialised, every storage's Create fails and nothing is
// ever mapped. A platform layer or a test hands handles to a device. The
// texture requirements hold plain descriptors (UMtlTexture.h), so those of
// the packings are computed and checked without a platform.

#include <cstddef>
#include <cstdint>

#include "Driver/Metal/Utils/UMtlFeatureSet.h"
#include "Driver/Metal/Utils/UMtlTexture.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvStorage.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvTensorShape.h"

namespace kova {

namespace KvDevice {

// A Metal device: the platform's device object, a companion object (the
// command queue of the layer that made it) and a pointer that layer attaches
// (not owned). Initialised when both objects are held. Copies share the
// objects: assignment drops the target's references, then takes the source's.
template<>
class Device<DeviceKindMetal> : public IDevice {
public:
    Device() = default;
    Device(const Device& other) = default;
    Device& operator=(const Device& other);
    ~Device() override = default;

    bool IsInitialized() const override { return mMtlDevice.IsCreated() && mCompanion; }
    EDeviceKind GetDeviceKind() const override { return DeviceKindMetal; }
    // The same platform device object (both without one count as the same).
    bool IsSameDevice(const Device& other) const { return mMtlDevice.mHandle == other.mMtlDevice.mHandle; }

    umtl::MtlDevice mMtlDevice;
    umtl::MtlRef<umtl::MtlObject> mCompanion;
    void* mpContext = nullptr;
};

using MtlDevice = Device<DeviceKindMetal>;

} // namespace KvDevice

namespace umtl {

// Bytes per pixel of a Metal pixel format: 1, 2, 4, 8 or 16 for the
// uncompressed colour, depth-32 and stencil-8 formats; 0 for every other
// value (invalid, compressed, YUV, packed depth-stencil, Depth16Unorm,
// BGR10A2Unorm).
unsigned long GetPixelSizeInBytes(unsigned long pixelFormat);

} // namespace umtl

template<>
struct StorageRequirement<DeviceKindMetal, ResourceKindBuffer> : KvMemory::MemoryRequirement<size_t> {};

// The texture a tensor needs: one plain descriptor; an invalid pixel format
// means that nothing is required yet.
template<>
struct StorageRequirement<DeviceKindMetal, ResourceKindTexture> {
    umtl::MtlTextureDescriptor descriptor;

    bool HasDescriptor() const { return descriptor.pixelFormat != umtl::MtlPixelFormatInvalid; }
    // Whether a texture of the described size can exist on the device: width
    // within the 1-D limit (1-D types), width and height within the 2-D limit
    // (2-D types), at most 2048 slices (arrays).
    bool IsViableOn(const umtl::MtlFeatureSet& featureSet) const;
    // Describes a texture-buffer view of `width` pixels (shader read and
    // write); false, unchanged, on systems before iOS 12.
    bool Assign1DFromBuffer(unsigned long width, unsigned long pixelFormat);
    // Widens width, height, depth and array length to cover `texture`:
    // false without a descriptor or for another texture type (unchanged);
    // true, unchanged, for an empty wrapper.
    bool Merge(const umtl::MtlTexture& texture);
};

using MtlTextureRequirement = StorageRequirement<DeviceKindMetal, ResourceKindTexture>;

// A byte range of a Metal buffer the CPU can reach. A buffer this storage
// makes is 128 bytes longer than the storage; sub-storages share their
// parent's buffer. Copies share the buffer.
template<>
class Storage<DeviceKindMetal, ResourceKindBuffer> {
public:
    // A buffer exists, the required size is not 0 and fits, and the offset is
    // a multiple of the (non-zero) alignment. The buffer's own address is not tested.
    bool Satisfy(const KvMemory::MemoryRequirement<size_t>& requirement) const;
    // Every Create first empties the storage (and drops the 1-D view, which
    // belongs to the buffer it replaces); a failed Create leaves it empty.
    // A buffer of size + 128 bytes on an initialised device, offset 0; false
    // for size 0.
    bool Create(KvDevice::MtlDevice& device, size_t size);
    // `size` bytes of `parent` from `offset` on (the caller keeps the range
    // within the parent); false when the parent has no buffer or `size` is 0
    // or beyond the parent's size. A sub-storage keeps no device.
    bool Create(const Storage& parent, size_t offset, size_t size);
    // A buffer made elsewhere, for the required size (the alignment is not
    // tested); false for a null buffer, a device not initialised, a size of 0
    // or a buffer shorter than size + 128 bytes (logged).
    bool Create(const KvDevice::MtlDevice& device, umtl::MtlRef<umtl::IMtlBuffer> buffer,
                const KvMemory::MemoryRequirement<size_t>& requirement);
    // At least `size` bytes: false for a sub-storage (offset not 0), kept
    // when large enough, else a new buffer (contents not copied).
    bool Enlarge(KvDevice::MtlDevice& device, size_t size);
    // A 1-D texture-buffer view of `pixelFormat` over the whole buffer,
    // padding included, made once: false before iOS 12, without a buffer,
    // for a format without pixel size or a buffer length that is no
    // multiple of it.
    bool NeedTex1DBfrResource(unsigned long pixelFormat) const;
    // Zeros over the storage's bytes through the CPU address; true for an
    // empty storage.
    bool FillZeros();
    void Destroy();

    bool HasBuffer() const { return mBuffer.IsCreated(); }
    // The buffer's CPU-visible contents (its first byte, not the storage's);
    // null without a buffer.
    void* Contents() const;
    size_t Offset() const { return mOffset; }
    size_t Size() const { return mSize; }
    const umtl::MtlBuffer& Buffer() const { return mBuffer; }
    const umtl::MtlTexture& Tex1DBfr() const { return mTex1DBfr; }
    const KvDevice::MtlDevice& GetDevice() const { return mDevice; }

private:
    size_t mOffset = 0;
    size_t mSize = 0;
    umtl::MtlBuffer mBuffer;
    mutable umtl::MtlTexture mTex1DBfr; // a cache over mBuffer
    KvDevice::MtlDevice mDevice;
};

// A Metal texture. Copies share the texture.
template<>
class Storage<DeviceKindMetal, ResourceKindTexture> {
public:
    // The texture matches the descriptor in type, format, mipmaps, samples,
    // usage and modes, and in size; a larger 1-D or 2-D texture is accepted
    // when allowed, arrays and other types need the exact size.
    bool Satisfy(const MtlTextureRequirement& requirement, bool allowLarger) const;
    // A texture from the descriptor on an initialised device; a failed
    // creation leaves the storage without texture.
    bool Create(KvDevice::MtlDevice& device, const MtlTextureRequirement& requirement);
    // Keeps `texture` (made elsewhere) and the device; false for a null
    // texture, a device not initialised or no descriptor, and (texture kept)
    // when it does not match the descriptor exactly.
    bool Create(const KvDevice::MtlDevice& device, umtl::MtlRef<umtl::IMtlTexture> texture,
                const MtlTextureRequirement& requirement);
    // Covers the requirement: a 1-D or 2-D texture is kept when large
    // enough, else the requirement grows to cover it too (the caller's
    // requirement then describes the new texture) and the texture is made
    // anew; other types are kept only when exact. So 1-D and 2-D textures
    // only grow. Contents are not copied.
    bool Enlarge(KvDevice::MtlDevice& device, MtlTextureRequirement& requirement);
    void Destroy();

    bool HasTexture() const { return mTexture.IsCreated(); }
    umtl::MtlTexture& Texture() { return mTexture; }
    const umtl::MtlTexture& Texture() const { return mTexture; }
    const KvDevice::MtlDevice& GetDevice() const { return mDevice; }

private:
    umtl::MtlTexture mTexture;
    KvDevice::MtlDevice mDevice;
};

using MtlBufferStorage = Storage<DeviceKindMetal, ResourceKindBuffer>;
using MtlTextureStorage = Storage<DeviceKindMetal, ResourceKindTexture>;

// The texture requirement of an NCHW tensor under a texture packing: method 1
// by PackingHelper<1> (UMtlStoragePack.h); 2, a 2-D texture C·W wide and
// N·ceil(H/4) high; 3, C·ceil(W/4) wide and N·H high (RGBA fp32 125 or fp16
// 115 texels). False for any other method, sizes below 1 or a texture no
// descriptor describes.
bool CalcTexReqFromNCHW(MtlTextureRequirement& requirement, int N, int C, int H, int W, int dataKind,
                        const PackingInfo& packing);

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
