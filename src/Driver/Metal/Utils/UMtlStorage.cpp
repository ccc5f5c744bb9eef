/*
 * Implements the Metal storages behind tensors. A buffer storage is a byte range of a padded,
 * CPU-visible buffer; sub-ranges may share it, and it can be viewed as a 1-D texture. A texture
 * storage is sized from a plain descriptor. A tensor's Create computes a requirement, either bytes
 * through the CPU packing rules or a texture descriptor through CalcTexReqFromNCHW. It keeps its
 * storage when that storage satisfies the requirement on the same device, and otherwise makes a
 * new one. Each storage keeps a copy of the device it was made on, and its tensor reports that
 * copy as its device.
 */
#include "Driver/Metal/Utils/UMtlStorage.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "Driver/Metal/Utils/UMtlStoragePack.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"

namespace kova {

namespace KvDevice {

Device<DeviceKindMetal>& Device<DeviceKindMetal>::operator=(const Device& other) {
    // Without this test, releasing the target's references first would drop the very objects that
    // are about to be copied back.
    if (this == &other) return *this;
    mMtlDevice.mHandle.Release();
    mCompanion.Release();
    mMtlDevice.mHandle = other.mMtlDevice.mHandle;
    mCompanion = other.mCompanion;
    mpContext = other.mpContext;
    return *this;
}

} // namespace KvDevice

namespace umtl {

unsigned long GetPixelSizeInBytes(unsigned long format) {
    // in tests whether the format is in a short list; the groups are tried from the smallest size
    // up, and the first match wins.
    const auto in = [format](std::initializer_list<unsigned long> formats) {
        return std::find(formats.begin(), formats.end(), format) != formats.end();
    };
    // A8Unorm, R8 (Unorm, sRGB, Snorm, Uint, Sint), Stencil8
    if (in({1, 10, 11, 12, 13, 14, 253})) return 1;
    // R16 (Unorm, Snorm, Uint, Sint, Float), RG8, B5G6R5, A1BGR5, ABGR4, BGR5A1
    if (in({20, 22, 23, 24, 25, 30, 31, 32, 33, 34, 40, 41, 42, 43})) return 2;
    // R32, RG16, RGBA8, BGRA8, RGB10A2 (Unorm, Uint), RG11B10Float,
    // RGB9E5Float, Depth32Float, BGR10_XR (and sRGB)
    if (in({53, 54, 55, 60, 62, 63, 64, 65, 70, 71, 72, 73, 74, 80, 81, 90, 91, 92, 93, 252, 554, 555})) return 4;
    // RG32, RGBA16, BGRA10_XR (and sRGB)
    if (in({103, 104, 105, 110, 112, 113, 114, 115, 552, 553})) return 8;
    // RGBA32 (Uint, Sint, Float)
    if (in({123, 124, 125})) return 16;
    // Formats not listed have no per-pixel size here; NeedTex1DBfrResource treats 0 as a refusal.
    return 0;
}

} // namespace umtl

namespace {

// Metal allows at most this many slices in a texture array.
constexpr int32_t kMaxTextureArrayLength = 2048;
// The bytes a buffer storage makes beyond its size, so that kernels may read
// a little past a tensor's end.
constexpr size_t kBufferPadding = 128;

// Only plain 1-D and 2-D textures may be larger than required; Satisfy and Enlarge demand the
// exact size for every other type.
bool AcceptsLarger(int32_t textureType) {
    return textureType == umtl::MtlTextureType1D || textureType == umtl::MtlTextureType2D;
}

} // namespace

bool MtlTextureRequirement::IsViableOn(const umtl::MtlFeatureSet& featureSet) const {
    if (!HasDescriptor()) return false;
    const int32_t type = descriptor.textureType;
    // Widening to uint64_t compares the int32_t sizes with the feature set's limits as unsigned
    // values; a negative width becomes huge and is refused.
    const uint64_t width = static_cast<uint64_t>(descriptor.width);
    const uint64_t height = static_cast<uint64_t>(descriptor.height);
    if (umtl::IsTexture1D(type) && width > featureSet.Max1DTextureWidth()) return false;
    if (umtl::IsTexture2D(type) &&
        (width > featureSet.Max2DTextureWidthHeight() || height > featureSet.Max2DTextureWidthHeight())) {
        return false;
    }
    if (umtl::IsTextureArray(type) && descriptor.arrayLength > kMaxTextureArrayLength) return false;
    return true;
}

bool MtlTextureRequirement::Assign1DFromBuffer(unsigned long width, unsigned long pixelFormat) {
    if (!umtl::MtlSystemVersionAtLeast(12, 0)) return false;
    // MakeDescriptor takes int sizes, so values beyond INT32_MAX are refused rather than wrapped
    // by the casts below.
    if (width > static_cast<unsigned long>(INT32_MAX) || pixelFormat > static_cast<unsigned long>(INT32_MAX)) {
        return false;
    }
    return umtl::MtlTextureHelper::MakeDescriptor(descriptor, umtl::MtlTextureTypeTextureBuffer,
                                                  static_cast<int>(pixelFormat), static_cast<int>(width), 1, 1);
}

bool MtlTextureRequirement::Merge(const umtl::MtlTexture& texture) {
    if (!HasDescriptor()) return false;
    if (!texture.IsCreated()) return true;
    umtl::IMtlTexture* t = texture.mHandle.Get();
    if (t->TextureType() != static_cast<unsigned long>(descriptor.textureType)) return false;
    const unsigned long have[4] = {t->Width(), t->Height(), t->Depth(), t->ArrayLength()};
    // have and want pair the texture's sizes with the descriptor's fields by index: width, height,
    // depth, array length.
    int32_t* want[4] = {&descriptor.width, &descriptor.height, &descriptor.depth, &descriptor.arrayLength};
    // A size no descriptor can hold is refused before anything changes.
    for (unsigned long size : have) {
        if (size > static_cast<unsigned long>(INT32_MAX)) return false;
    }
    for (int i = 0; i < 4; ++i) {
        // Each dimension takes the larger value on its own; a 64×32 descriptor and a 48×40 texture
        // give 64×40, which covers both.
        if (static_cast<int32_t>(have[i]) > *want[i]) *want[i] = static_cast<int32_t>(have[i]);
    }
    return true;
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::Satisfy(const KvMemory::MemoryRequirement<size_t>& r) const {
    // mSize counts the storage's bytes without the padding, so a 100-byte storage at a suitable
    // offset satisfies size 100 but not 101. The alignment is tested against zero before the
    // modulo, which keeps the division defined.
    return r.size != 0 && HasBuffer() && mSize >= r.size && r.alignment != 0 && mOffset % r.alignment == 0;
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::Create(KvDevice::MtlDevice& device, size_t size) {
    Destroy();
    // The overflow test keeps size + kBufferPadding from wrapping; a size of SIZE_MAX - 100 is
    // refused, because adding 128 would pass SIZE_MAX.
    if (size == 0 || !device.IsInitialized() || size > SIZE_MAX - kBufferPadding) return false;
    // Shared storage, default CPU cache mode: the CPU reaches the bytes
    // through the buffer's contents.
    if (!mBuffer.Create(device.mMtlDevice, size + kBufferPadding, 0)) return false;
    // The device is copied only after the buffer exists, so a failure leaves the storage without a
    // device.
    mDevice = device;
    mSize = size;
    return true;
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::Create(const Storage& parent, size_t offset, size_t size) {
    // Emptying this storage first must not empty the parent.
    const Storage source = parent;
    Destroy();
    if (!source.HasBuffer() || size == 0 || size > source.mSize) return false;
    mBuffer = source.mBuffer;
    // Offsets add up through nested sub-storages: a child at offset 16 of a parent at offset 64
    // starts at byte 80 of the shared buffer.
    mOffset = source.mOffset + offset;
    mSize = size;
    return true;
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::Create(const KvDevice::MtlDevice& device,
                                                          umtl::MtlRef<umtl::IMtlBuffer> buffer,
                                                          const KvMemory::MemoryRequirement<size_t>& requirement) {
    // `buffer` holds its own reference, so it may be this storage's buffer;
    // the device may be this storage's too.
    const KvDevice::MtlDevice deviceCopy = device;
    Destroy();
    if (!buffer || !deviceCopy.IsInitialized() || requirement.size == 0) return false;
    // An external buffer must carry the same 128 padding bytes as a buffer made here; a size of
    // 1000 needs a length of at least 1128.
    if (requirement.size > SIZE_MAX - kBufferPadding || buffer->Length() < requirement.size + kBufferPadding) {
        KV_LOGE << "Failed to create StorageMtlBfr from external handle due to insufficient extra padding size";
        return false;
    }
    mBuffer.mHandle = buffer;
    mDevice = deviceCopy;
    mSize = requirement.size;
    return true;
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::Enlarge(KvDevice::MtlDevice& device, size_t size) {
    if (mOffset != 0) return false;
    if (mSize >= size) return true;
    return Create(device, size);
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::NeedTex1DBfrResource(unsigned long pixelFormat) const {
    if (!umtl::MtlSystemVersionAtLeast(12, 0)) return false;
    // The cached view is reused only for the same format; a different format falls through and
    // replaces it.
    if (mTex1DBfr.IsCreated() && mTex1DBfr.mHandle->PixelFormat() == pixelFormat) return true;
    if (!HasBuffer() || mSize == 0) return false;
    const unsigned long pixelSize = umtl::GetPixelSizeInBytes(pixelFormat);
    if (pixelSize == 0) return false;
    const unsigned long length = mBuffer.mHandle->Length();
    // The view spans the buffer's whole length; a 1128-byte buffer with 4-byte pixels gives 282
    // pixels, and a remainder would leave a partial pixel.
    if (length == 0 || length % pixelSize != 0) return false;
    return mTex1DBfr.CreateTextureBuffer(mBuffer, pixelFormat, length / pixelSize, true, false, false, 0);
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::FillZeros() {
    if (!HasBuffer() || mSize == 0) return true;
    unsigned char* contents = static_cast<unsigned char*>(Contents());
    if (contents == nullptr) return false;
    // Only this storage's own range is cleared, mSize bytes from the offset; the padding and other
    // sub-ranges of the buffer stay as they are.
    std::memset(contents + mOffset, 0, mSize);
    return true;
}

void Storage<DeviceKindMetal, ResourceKindBuffer>::Destroy() {
    mBuffer.mHandle.Release();
    mTex1DBfr.mHandle.Release();
    mOffset = 0;
    mSize = 0;
    // Assigning a default device drops the references to the device objects, so IsInitialized is
    // false afterwards.
    mDevice = KvDevice::MtlDevice();
}

void* Storage<DeviceKindMetal, ResourceKindBuffer>::Contents() const {
    return HasBuffer() ? mBuffer.GetContents() : nullptr;
}

bool Storage<DeviceKindMetal, ResourceKindTexture>::Satisfy(const MtlTextureRequirement& requirement,
                                                            bool allowLarger) const {
    if (!HasTexture() || !requirement.HasDescriptor()) return false;
    const umtl::MtlRef<umtl::IMtlTextureDescriptor> descriptor =
        umtl::MtlTextureHelper::MakeDescriptor(requirement.descriptor);
    if (!mTexture.MatchNonSpatial(descriptor.Get())) return false;
    const bool larger = allowLarger && AcceptsLarger(requirement.descriptor.textureType);
    return mTexture.MatchSpatial(descriptor.Get(), larger);
}

bool Storage<DeviceKindMetal, ResourceKindTexture>::Create(KvDevice::MtlDevice& device,
                                                           const MtlTextureRequirement& requirement) {
    if (!device.IsInitialized() || !requirement.HasDescriptor()) return false;
    const umtl::MtlRef<umtl::IMtlTextureDescriptor> descriptor =
        umtl::MtlTextureHelper::MakeDescriptor(requirement.descriptor);
    // Without a platform descriptor no texture can be made either.
    if (!descriptor) mTexture.mHandle.Release();
    if (!mTexture.Create(device.mMtlDevice, descriptor.Get())) return false;
    mDevice = device;
    return true;
}

bool Storage<DeviceKindMetal, ResourceKindTexture>::Create(const KvDevice::MtlDevice& device,
                                                           umtl::MtlRef<umtl::IMtlTexture> texture,
                                                           const MtlTextureRequirement& requirement) {
    if (!texture || !device.IsInitialized() || !requirement.HasDescriptor()) return false;
    mTexture.mHandle = texture;
    mDevice = device;
    return Satisfy(requirement, false);
}

bool Storage<DeviceKindMetal, ResourceKindTexture>::Enlarge(KvDevice::MtlDevice& device,
                                                            MtlTextureRequirement& requirement) {
    if (!device.IsInitialized() || !requirement.HasDescriptor()) return false;
    const umtl::MtlRef<umtl::IMtlTextureDescriptor> descriptor =
        umtl::MtlTextureHelper::MakeDescriptor(requirement.descriptor);
    if (HasTexture() && mTexture.MatchNonSpatial(descriptor.Get())) {
        if (AcceptsLarger(requirement.descriptor.textureType)) {
            if (mTexture.MatchSpatial(descriptor.Get(), true)) return true;
            // Merging makes the new texture cover both the old and the new size: holding 256×64
            // and asked for 128×128, the requirement becomes 256×128 before the texture is remade.
            if (!requirement.Merge(mTexture)) return false;
        } else if (mTexture.MatchSpatial(descriptor.Get(), false)) {
            return true;
        }
    }
    return Create(device, requirement);
}

void Storage<DeviceKindMetal, ResourceKindTexture>::Destroy() {
    mTexture.mHandle.Release();
    mDevice = KvDevice::MtlDevice();
}

bool CalcTexReqFromNCHW(MtlTextureRequirement& requirement, int N, int C, int H, int W, int dataKind,
                        const PackingInfo& packing) {
    // The NCHW texture packing is handed over whole; only the NHWC and NHCW packings are computed
    // here.
    if (packing.method == PackingMethodTexNCHW) {
        return PackingHelper<PackingMethodTexNCHW>::CalcTexReqFromNCHW(requirement, N, C, H, W, dataKind, packing.param,
                                                                       packing.channels);
    }
    if (packing.method != PackingMethodTexNHWC && packing.method != PackingMethodTexNHCW) return false;
    if (N < 1 || C < 1 || H < 1 || W < 1) return false;
    int64_t width, height;
    // Four values of the packed dimension share one RGBA texel, so that dimension is rounded up to
    // whole texels. For NHWC with N=2, C=3, H=10, W=5 the texture is 15 wide and 2·3 = 6 high.
    if (packing.method == PackingMethodTexNHWC) {
        width = static_cast<int64_t>(C) * W;
        height = static_cast<int64_t>(N) * ((H + 3) / 4);
    } else {
        width = static_cast<int64_t>(C) * ((W + 3) / 4);
        height = static_cast<int64_t>(N) * H;
    }
    if (width > INT32_MAX || height > INT32_MAX) return false;
    const int format = dataKind == StorageDataKindFloat32   ? umtl::MtlPixelFormatRGBA32Float
                       : dataKind == StorageDataKindFloat16 ? umtl::MtlPixelFormatRGBA16Float
                                                            : umtl::MtlPixelFormatInvalid;
    return umtl::MtlTextureHelper::MakeDescriptor(requirement.descriptor, umtl::MtlTextureType2D, format,
                                                  static_cast<int>(width), static_cast<int>(height), 1);
}

bool TextureShapeAsNCHW(const TensorShape& shape, int (&nchw)[4]) {
    const int rank = shape.Size();
    if (rank < 1 || rank > 4) return false;
    for (int i = 0; i < 4; ++i) nchw[i] = 1;
    // Sizes are right-aligned: the rank-2 shape [8, 16] becomes [1, 1, 8, 16].
    for (int i = 0; i < rank; ++i) nchw[4 - rank + i] = shape[i];
    return true;
}

bool MtlBufferTensor::Create(KvDevice::MtlDevice& device, EStorageDataKind kind, const PackingInfo& packing,
                             size_t alignment) {
    if (device.GetDeviceKind() != DeviceKindMetal) return false;
    mDataKind = kind;
    // A zero extent means no element, so the storage is released instead of sized, and only the
    // strides and the packing are updated.
    if (std::find(mShape.begin(), mShape.end(), 0) != mShape.end()) {
        mStorage.Destroy();
    } else {
        if (!UpdateStrides()) return false;
        StorageRequirement<DeviceKindCPU, ResourceKindBuffer> requirement;
        if (!TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer>::Calculate(
                requirement, mShape.Size(), mShape.Data(), mStrides.Data(), kind, packing, alignment)) {
            return false;
        }
        // The buffer is reused only when it meets the byte requirement and was made on the same
        // platform device; otherwise a fresh padded buffer of requirement.size replaces it.
        if (!(mStorage.Satisfy(requirement) && mStorage.GetDevice().IsSameDevice(device)) &&
            !mStorage.Create(device, requirement.size)) {
            return false;
        }
    }
    // The strides are recomputed on both paths, so an empty tensor also gets strides for its
    // shape.
    if (!UpdateStrides()) return false;
    mPacking = packing;
    return true;
}

void* MtlBufferTensor::Map(unsigned access) const {
    KV_CHECK(IsCreated());
    // Returns the tensor's first byte; the access mode is not consulted, and mapping a tensor that
    // was never created fails the check.
    return static_cast<unsigned char*>(mStorage.Contents()) + mStorage.Offset();
}

bool MtlBufferTensor::Unmap(void* p, unsigned access) const {
    // Only an access with the 2 bit set checks that the tensor exists; no other work is done,
    // since writes went straight to the buffer's shared contents.
    if (access & 2u) KV_CHECK(IsCreated());
    return true;
}

KvDevice::IDevice& MtlBufferTensor::Device() const {
    // The storage's copy of its device (never initialised while it holds
    // nothing); callers only ask it questions.
    return const_cast<KvDevice::MtlDevice&>(mStorage.GetDevice());
}

bool MtlTextureTensor::Create(KvDevice::MtlDevice& device, EStorageDataKind kind, const PackingInfo& packing,
                              size_t alignment) {
    if (device.GetDeviceKind() != DeviceKindMetal) return false;
    mDataKind = kind;
    // An empty texture tensor returns here, so its packing is set without any requirement being
    // computed.
    if (std::find(mShape.begin(), mShape.end(), 0) != mShape.end()) {
        mStorage.Destroy();
        mPacking = packing;
        return true;
    }
    int nchw[4];
    if (!TextureShapeAsNCHW(mShape, nchw)) return false;
    MtlTextureRequirement requirement;
    if (!CalcTexReqFromNCHW(requirement, nchw[0], nchw[1], nchw[2], nchw[3], kind, packing)) return false;
    // Satisfy is called with exact matching, so a larger texture left over from another shape is
    // replaced rather than reused.
    if (!(mStorage.Satisfy(requirement, false) && mStorage.GetDevice().IsSameDevice(device)) &&
        !mStorage.Create(device, requirement)) {
        return false;
    }
    mPacking = packing;
    return true;
}

KvDevice::IDevice& MtlTextureTensor::Device() const {
    // The storage's copy of its device (never initialised while it holds
    // nothing); callers only ask it questions.
    return const_cast<KvDevice::MtlDevice&>(mStorage.GetDevice());
}

} // namespace kova
