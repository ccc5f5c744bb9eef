#include "Driver/Metal/Utils/UMtlStorage.h"

#include <algorithm>
#include <cstring>

#include "Foundation/KvUtilities.h"

namespace kova {

namespace {

// The device of storages that have none yet: never initialised.
KvDevice::MtlDevice& DetachedMetalDevice() {
    static KvDevice::MtlDevice* const spDevice = new KvDevice::MtlDevice();
    return *spDevice;
}

bool IsArrayOrDeep(int textureType) {
    return textureType == umtl::MtlTextureType1DArray || textureType == umtl::MtlTextureType2DArray ||
           textureType == umtl::MtlTextureType3D;
}

} // namespace

bool Storage<DeviceKindMetal, ResourceKindBuffer>::Satisfy(const KvMemory::MemoryRequirement<size_t>& r) const {
    return r.size != 0 && mpBuffer != nullptr && mLength >= r.size && r.alignment != 0 && mOffset % r.alignment == 0;
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::Create(KvDevice::MtlDevice& device, size_t size) {
    Destroy();
    if (!device.IsInitialized() || size == 0) return false;
    // Only an initialised device makes buffers, and without the Metal
    // framework no device is ever initialised.
    return false;
}

bool Storage<DeviceKindMetal, ResourceKindBuffer>::FillZeros() {
    if (mpBuffer == nullptr) return true;
    void* contents = Contents();
    if (contents == nullptr) return false;
    std::memset(contents, 0, mLength);
    return true;
}

void Storage<DeviceKindMetal, ResourceKindBuffer>::Destroy() {
    mpBuffer = nullptr;
    mOffset = 0;
    mLength = 0;
    mpDevice = nullptr;
}

void* Storage<DeviceKindMetal, ResourceKindBuffer>::Contents() const {
    return nullptr; // no buffer ever exists without the Metal framework
}

bool Storage<DeviceKindMetal, ResourceKindTexture>::Satisfy(const MtlTextureRequirement& requirement,
                                                            bool allowLarger) const {
    if (mpTexture == nullptr) return false;
    const umtl::MtlTextureDescriptor& want = requirement.descriptor;
    const umtl::MtlTextureDescriptor& have = mDescriptor;
    if (have.textureType != want.textureType || have.pixelFormat != want.pixelFormat || have.depth != want.depth ||
        have.arrayLength != want.arrayLength || have.mipmapLevelCount != want.mipmapLevelCount) {
        return false;
    }
    if (allowLarger && !IsArrayOrDeep(want.textureType)) return have.width >= want.width && have.height >= want.height;
    return have.width == want.width && have.height == want.height;
}

bool Storage<DeviceKindMetal, ResourceKindTexture>::Create(KvDevice::MtlDevice& device,
                                                           const MtlTextureRequirement& requirement) {
    Destroy();
    if (!device.IsInitialized()) return false;
    return false; // see the buffer storage: no initialised device exists
}

bool Storage<DeviceKindMetal, ResourceKindTexture>::Enlarge(KvDevice::MtlDevice& device,
                                                            const MtlTextureRequirement& requirement) {
    if (Satisfy(requirement, true)) return true;
    MtlTextureRequirement merged = requirement;
    if (mpTexture != nullptr && !IsArrayOrDeep(requirement.descriptor.textureType)) {
        merged.descriptor.width = std::max(merged.descriptor.width, mDescriptor.width);
        merged.descriptor.height = std::max(merged.descriptor.height, mDescriptor.height);
    }
    return Create(device, merged);
}

void Storage<DeviceKindMetal, ResourceKindTexture>::Destroy() {
    mpTexture = nullptr;
    mDescriptor = umtl::MtlTextureDescriptor();
    mpDevice = nullptr;
}

bool PackingHelper<PackingMethodTexNCHW>::CalcTexReqFromNCHW(MtlTextureRequirement& requirement, int N, int C, int H,
                                                             int W, int dataKind, int param0, int param1) {
    if (N < 1 || C < 1 || H < 1 || W < 1) return false;
    const int texelChannels = C > 2 ? 4 : C;
    const int64_t slices = static_cast<int64_t>(N) * ((C + texelChannels - 1) / texelChannels);
    if (slices > INT32_MAX) return false;
    int format = umtl::MtlPixelFormatInvalid;
    if (dataKind == StorageDataKindFloat16) {
        format = texelChannels == 4   ? umtl::MtlPixelFormatRGBA16Float
                 : texelChannels == 2 ? umtl::MtlPixelFormatRG16Float
                                      : umtl::MtlPixelFormatR16Float;
    } else if (dataKind == StorageDataKindFloat32) {
        format = texelChannels == 4   ? umtl::MtlPixelFormatRGBA32Float
                 : texelChannels == 2 ? umtl::MtlPixelFormatRG32Float
                                      : umtl::MtlPixelFormatR32Float;
    }
    const int type = slices == 1 ? umtl::MtlTextureType2D : umtl::MtlTextureType2DArray;
    return umtl::MtlTextureHelper::MakeDescriptor(requirement.descriptor, type, format, W, H, static_cast<int>(slices));
}

bool PackingHelper<PackingMethodTexNCHW>::UnpackTexToCpuBfrNCHW(void* dst, const MtlTextureStorage& src, int N, int C,
                                                                int H, int W, int param0, int param1) {
    return dst != nullptr && src.HasTexture() && false; // texels can only be read on a Metal device
}

bool CalcTexReqFromNCHW(MtlTextureRequirement& requirement, int N, int C, int H, int W, int dataKind,
                        const PackingInfo& packing) {
    if (packing.method == PackingMethodTexNCHW) {
        return PackingHelper<PackingMethodTexNCHW>::CalcTexReqFromNCHW(requirement, N, C, H, W, dataKind, packing.param,
                                                                       packing.channels);
    }
    if (packing.method != PackingMethodTexNHWC && packing.method != PackingMethodTexNHCW) return false;
    if (N < 1 || C < 1 || H < 1 || W < 1) return false;
    int64_t width, height;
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
    for (int i = 0; i < rank; ++i) nchw[4 - rank + i] = shape[i];
    return true;
}

bool MtlBufferTensor::Create(KvDevice::MtlDevice& device, EStorageDataKind kind, const PackingInfo& packing,
                             size_t alignment) {
    if (device.GetDeviceKind() != DeviceKindMetal) return false;
    mDataKind = kind;
    if (std::find(mShape.begin(), mShape.end(), 0) != mShape.end()) {
        mStorage.Destroy();
    } else {
        if (!UpdateStrides()) return false;
        StorageRequirement<DeviceKindCPU, ResourceKindBuffer> requirement;
        if (!TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer>::Calculate(
                requirement, mShape.Size(), mShape.Data(), mStrides.Data(), kind, packing, alignment)) {
            return false;
        }
        if (!(mStorage.Satisfy(requirement) && mStorage.GetDevice() == &device) &&
            !mStorage.Create(device, requirement.size)) {
            return false;
        }
    }
    if (!UpdateStrides()) return false;
    mPacking = packing;
    return true;
}

void* MtlBufferTensor::Map(unsigned access) const {
    KV_CHECK(IsCreated());
    return static_cast<unsigned char*>(mStorage.Contents()) + mStorage.Offset();
}

bool MtlBufferTensor::Unmap(void* p, unsigned access) const {
    if (access & 2u) KV_CHECK(IsCreated());
    return true;
}

KvDevice::IDevice& MtlBufferTensor::Device() const {
    return mStorage.GetDevice() != nullptr ? *mStorage.GetDevice() : DetachedMetalDevice();
}

bool MtlTextureTensor::Create(KvDevice::MtlDevice& device, EStorageDataKind kind, const PackingInfo& packing,
                              size_t alignment) {
    if (device.GetDeviceKind() != DeviceKindMetal) return false;
    mDataKind = kind;
    if (std::find(mShape.begin(), mShape.end(), 0) != mShape.end()) {
        mStorage.Destroy();
        mPacking = packing;
        return true;
    }
    int nchw[4];
    if (!TextureShapeAsNCHW(mShape, nchw)) return false;
    MtlTextureRequirement requirement;
    if (!CalcTexReqFromNCHW(requirement, nchw[0], nchw[1], nchw[2], nchw[3], kind, packing)) return false;
    if (!(mStorage.Satisfy(requirement, false) && mStorage.GetDevice() == &device) &&
        !mStorage.Create(device, requirement)) {
        return false;
    }
    mPacking = packing;
    return true;
}

KvDevice::IDevice& MtlTextureTensor::Device() const {
    return mStorage.GetDevice() != nullptr ? *mStorage.GetDevice() : DetachedMetalDevice();
}

} // namespace kova
