/*
 * Wraps Metal textures behind the platform interface. It builds texture descriptors and makes
 * textures from a device, a heap, a buffer or another texture as a view. It also copies regions
 * between CPU memory and a texture and compares a texture with a descriptor. Descriptors come in
 * two forms: the plain `MtlTextureDescriptor` struct, checked by the int `MakeDescriptor`, and the
 * platform `IMtlTextureDescriptor`, which the other overloads build. Every `Create` variant checks
 * its inputs first, then releases the current handle before making a new one. A failure after that
 * point leaves the texture not created.
 */
#include "Driver/Metal/Utils/UMtlTexture.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace umtl {

namespace {

// Used only to make the creation-failure log readable.
const char* TextureTypeName(unsigned long type) {
    switch (type) {
    case MtlTextureType1D: return "MTLTextureType1D";
    case MtlTextureType1DArray: return "MTLTextureType1DArray";
    case MtlTextureType2D: return "MTLTextureType2D";
    case MtlTextureType2DArray: return "MTLTextureType2DArray";
    case MtlTextureType2DMultisample: return "MTLTextureType2DMultisample";
    case MtlTextureTypeCube: return "MTLTextureTypeCube";
    case MtlTextureTypeCubeArray: return "MTLTextureTypeCubeArray";
    case MtlTextureType3D: return "MTLTextureType3D";
    case MtlTextureTypeTextureBuffer: return "MTLTextureTypeTextureBuffer";
    default: return "Unknown"; // the 2-D multisample array too
    }
}

// Shader read is always granted; each flag adds one more usage bit.
unsigned long Usage(bool shaderWrite, bool renderTarget, bool pixelFormatView) {
    unsigned long usage = MtlTextureUsageShaderRead;
    if (shaderWrite) usage |= MtlTextureUsageShaderWrite;
    if (renderTarget) usage |= MtlTextureUsageRenderTarget;
    if (pixelFormatView) usage |= MtlTextureUsagePixelFormatView;
    return usage;
}

// Logs `failure` only when the handle is empty, so callers return this directly after creating.
bool Made(const MtlTexture& texture, const char* failure) {
    if (texture.IsCreated()) return true;
    KV_LOGE << failure;
    return false;
}

bool ViewMade(const MtlTexture& texture) {
    return Made(texture, "[Metal] Failed to create texture view");
}

} // namespace

bool IsTexture1D(unsigned long type) {
    return type == MtlTextureType1D || type == MtlTextureType1DArray || type == MtlTextureTypeTextureBuffer;
}

bool IsTexture2D(unsigned long type) {
    return type == MtlTextureType2D || type == MtlTextureType2DArray || type == MtlTextureType2DMultisample;
}

bool IsTextureArray(unsigned long type) {
    return type == MtlTextureType1DArray || type == MtlTextureType2DArray || type == MtlTextureTypeCubeArray;
}

// Fields are filled in a local copy and assigned only on success, so `descriptor` is untouched
// when false is returned. Types outside the listed cases, multisample and cube among them, are
// refused. Example: 2-D with depthOrLayers 3 fails, while a 2-D array with 3 sets arrayLength 3.
bool MtlTextureHelper::MakeDescriptor(MtlTextureDescriptor& descriptor, int textureType, int pixelFormat, int width,
                                      int height, int depthOrLayers) {
    if (width < 1 || height < 1 || depthOrLayers < 1 || pixelFormat == MtlPixelFormatInvalid) return false;
    MtlTextureDescriptor made;
    made.textureType = textureType;
    made.pixelFormat = pixelFormat;
    made.width = width;
    switch (textureType) {
    case MtlTextureType1D:
    case MtlTextureTypeTextureBuffer:
        if (height != 1 || depthOrLayers != 1) return false;
        break;
    case MtlTextureType1DArray:
        if (height != 1) return false;
        made.arrayLength = depthOrLayers;
        break;
    case MtlTextureType2D:
        if (depthOrLayers != 1) return false;
        made.height = height;
        break;
    case MtlTextureType2DArray:
        made.height = height;
        made.arrayLength = depthOrLayers;
        break;
    case MtlTextureType3D:
        made.height = height;
        made.depth = depthOrLayers;
        break;
    default: return false;
    }
    descriptor = made;
    return true;
}

// Returns null when there is no platform or it cannot make a descriptor. For 3-D the last extent
// goes to depth with array length 1; every other type gets depth 1 and the extent as array length.
// Example: a 2-D array of 4 gives depth 1 and arrayLength 4.
MtlRef<IMtlTextureDescriptor>
MtlTextureHelper::MakeDescriptor(unsigned long type, unsigned long format, unsigned long width, unsigned long height,
                                 unsigned long depthOrArrayLength, unsigned long mipmapLevelCount,
                                 unsigned long sampleCount, bool shaderWrite, bool renderTarget, bool pixelFormatView,
                                 unsigned long resourceOptions) {
    IMtlPlatform* platform = GetMtlPlatform();
    if (platform == nullptr) return nullptr;
    MtlRef<IMtlTextureDescriptor> descriptor = platform->NewTextureDescriptor();
    if (!descriptor) return nullptr;
    const bool deep = type == MtlTextureType3D;
    descriptor->SetTextureType(type);
    descriptor->SetPixelFormat(format);
    descriptor->SetWidth(width);
    descriptor->SetHeight(height);
    descriptor->SetDepth(deep ? depthOrArrayLength : 1);
    descriptor->SetMipmapLevelCount(mipmapLevelCount);
    descriptor->SetSampleCount(sampleCount);
    descriptor->SetArrayLength(deep ? 1 : depthOrArrayLength);
    descriptor->SetResourceOptions(resourceOptions);
    descriptor->SetUsage(Usage(shaderWrite, renderTarget, pixelFormatView));
    return descriptor;
}

// Only the shader-write, render-target and pixel-format-view bits of `usage` are carried over;
// `Usage` adds shader read again.
MtlRef<IMtlTextureDescriptor> MtlTextureHelper::MakeDescriptor(const MtlTextureDescriptor& d) {
    const int32_t depthOrArrayLength = d.textureType == MtlTextureType3D ? d.depth : d.arrayLength;
    return MakeDescriptor(d.textureType, d.pixelFormat, d.width, d.height, depthOrArrayLength, d.mipmapLevelCount,
                          d.sampleCount, (d.usage & MtlTextureUsageShaderWrite) != 0,
                          (d.usage & MtlTextureUsageRenderTarget) != 0, (d.usage & MtlTextureUsagePixelFormatView) != 0,
                          d.resourceOptions);
}

MtlRef<IMtlTextureDescriptor> MtlTextureHelper::MakeDescriptorLikeMPSImage(unsigned long format, unsigned long N,
                                                                           unsigned long C, unsigned long H,
                                                                           unsigned long W, bool shaderWrite,
                                                                           bool renderTarget, bool pixelFormatView,
                                                                           unsigned long resourceOptions) {
    // Example: N = 2, C = 6 gives ceil(6/4)·2 = 4 slices, a 2-D array. N = 1, C = 3 gives 1 slice,
    // a 2-D texture. The texture always has one mip level and one sample.
    const unsigned long slices = (C + 3) / 4 * N;
    const unsigned long type = slices == 1 ? MtlTextureType2D : MtlTextureType2DArray;
    return MakeDescriptor(type, format, W, H, slices, 1, 1, shaderWrite, renderTarget, pixelFormatView,
                          resourceOptions);
}

bool MtlTexture::Create(MtlDevice& device, IMtlTextureDescriptor* descriptor) {
    // Returning here keeps the previous texture. Only a creation attempt that actually reaches the
    // device releases it.
    if (descriptor == nullptr || !device.IsCreated()) return false;
    mHandle.Release();
    mHandle = device.mHandle->NewTextureWithDescriptor(descriptor);
    if (IsCreated()) return true;
    KV_LOGE << "[Metal] Failed to create MTLTexture (type: " << TextureTypeName(descriptor->TextureType())
            << ", w:" << descriptor->Width() << ", h:" << descriptor->Height() << ", d:" << descriptor->Depth()
            << ", arrayLength:" << descriptor->ArrayLength() << ")";
    return false;
}

bool MtlTexture::Create2D(MtlDevice& device, unsigned long format, unsigned long width, unsigned long height,
                          unsigned long mipmapLevelCount, unsigned long sampleCount, bool shaderWrite,
                          bool renderTarget, bool pixelFormatView, unsigned long resourceOptions) {
    // A null descriptor from `MakeDescriptor` reaches `Create`, which returns false for it.
    KV_CHECK(width > 0 && height > 0);
    const MtlRef<IMtlTextureDescriptor> descriptor =
        MtlTextureHelper::MakeDescriptor(MtlTextureType2D, format, width, height, 1, mipmapLevelCount, sampleCount,
                                         shaderWrite, renderTarget, pixelFormatView, resourceOptions);
    return Create(device, descriptor.Get());
}

bool MtlTexture::Create2DArray(MtlDevice& device, unsigned long format, unsigned long width, unsigned long height,
                               unsigned long arraySize, unsigned long mipmapLevelCount, unsigned long sampleCount,
                               bool shaderWrite, bool renderTarget, bool pixelFormatView,
                               unsigned long resourceOptions) {
    KV_CHECK(width > 0 && height > 0 && arraySize > 0);
    const MtlRef<IMtlTextureDescriptor> descriptor =
        MtlTextureHelper::MakeDescriptor(MtlTextureType2DArray, format, width, height, arraySize, mipmapLevelCount,
                                         sampleCount, shaderWrite, renderTarget, pixelFormatView, resourceOptions);
    return Create(device, descriptor.Get());
}

bool MtlTexture::CreateLikeMPSImage(MtlDevice& device, unsigned long format, unsigned long N, unsigned long C,
                                    unsigned long H, unsigned long W, bool shaderWrite, bool renderTarget,
                                    bool pixelFormatView, unsigned long resourceOptions) {
    KV_CHECK(N > 0 && C > 0 && H > 0 && W > 0);
    const MtlRef<IMtlTextureDescriptor> descriptor = MtlTextureHelper::MakeDescriptorLikeMPSImage(
        format, N, C, H, W, shaderWrite, renderTarget, pixelFormatView, resourceOptions);
    return Create(device, descriptor.Get());
}

bool MtlTexture::Create(MtlHeap& heap, IMtlTextureDescriptor* descriptor) {
    if (descriptor == nullptr || !heap.IsCreated()) return false;
    mHandle.Release();
    mHandle = heap.mHandle->NewTextureWithDescriptor(descriptor);
    return Made(*this, "[Metal] Failed to create MTLTexture from MTLHeap");
}

bool MtlTexture::Create(MtlHeap& heap, IMtlTextureDescriptor* descriptor, unsigned long offset) {
    if (descriptor == nullptr || !heap.IsCreated()) return false;
    mHandle.Release();
    mHandle = heap.mHandle->NewTextureWithDescriptor(descriptor, offset);
    return Made(*this, "[Metal] Failed to create MTLTexture from MTLHeap");
}

// The view covers the whole buffer from offset 0, with the buffer's full length passed as bytes
// per row.
bool MtlTexture::CreateTextureBuffer(const MtlBuffer& buffer, unsigned long format, unsigned long width,
                                     bool shaderWrite, bool renderTarget, bool pixelFormatView,
                                     unsigned long resourceOptions) {
    KV_CHECK(width > 0);
    if (!buffer.IsCreated()) return false;
    const MtlRef<IMtlTextureDescriptor> descriptor =
        MtlTextureHelper::MakeDescriptor(MtlTextureTypeTextureBuffer, format, width, 1, 1, 1, 1, shaderWrite,
                                         renderTarget, pixelFormatView, resourceOptions);
    if (!descriptor) return false;
    const unsigned long bytesPerRow = buffer.mHandle->Length();
    mHandle.Release();
    mHandle = buffer.mHandle->NewTextureWithDescriptor(descriptor.Get(), 0, bytesPerRow);
    return Made(*this, "[Metal] Failed to create TextureBuffer");
}

bool MtlTexture::Create(const MtlTexture& texture, unsigned long format) {
    // A texture cannot be a view of itself: releasing this handle first would release the source
    // before the view is made.
    if (&texture == this || !texture.IsCreated()) return false;
    mHandle.Release();
    mHandle = texture.mHandle->NewTextureViewWithPixelFormat(format);
    return ViewMade(*this);
}

bool MtlTexture::Create(const MtlTexture& texture, unsigned long format, unsigned long type, unsigned long levelStart,
                        unsigned long levelCount, unsigned long sliceStart, unsigned long sliceCount) {
    if (&texture == this || !texture.IsCreated()) return false;
    mHandle.Release();
    mHandle = texture.mHandle->NewTextureViewWithPixelFormat(format, type, MtlRange{levelStart, levelCount},
                                                             MtlRange{sliceStart, sliceCount});
    return ViewMade(*this);
}

bool MtlTexture::Create(const MtlTexture& texture, unsigned long format, unsigned long type, unsigned long levelStart,
                        unsigned long levelCount, unsigned long sliceStart, unsigned long sliceCount,
                        MtlTextureSwizzleChannels swizzle) {
    if (&texture == this || !texture.IsCreated()) return false;
    mHandle.Release();
    mHandle = texture.mHandle->NewTextureViewWithPixelFormat(format, type, MtlRange{levelStart, levelCount},
                                                             MtlRange{sliceStart, sliceCount}, swizzle);
    return ViewMade(*this);
}

// The region, level and slice are passed through unchecked, so the caller keeps them inside the
// texture. Only a null pointer or an uncreated texture returns false.
bool MtlTexture::UpdateRegion(const MtlRegion& region, unsigned long mipmapLevel, unsigned long slice,
                              const void* bytes, unsigned long bytesPerRow, unsigned long bytesPerImage) {
    if (bytes == nullptr || !IsCreated()) return false;
    mHandle->ReplaceRegion(region, mipmapLevel, slice, bytes, bytesPerRow, bytesPerImage);
    return true;
}

bool MtlTexture::UpdateRegion(const MtlRegion& region, unsigned long mipmapLevel, const void* bytes,
                              unsigned long bytesPerRow) {
    if (bytes == nullptr || !IsCreated()) return false;
    mHandle->ReplaceRegion(region, mipmapLevel, bytes, bytesPerRow);
    return true;
}

// `GetBytes` takes the destination first and the region after the pitches, unlike `ReplaceRegion`;
// the result is true whenever the call is made.
bool MtlTexture::ReadRegion(const MtlRegion& region, unsigned long mipmapLevel, unsigned long slice, void* bytes,
                            unsigned long bytesPerRow, unsigned long bytesPerImage) const {
    if (bytes == nullptr || !IsCreated()) return false;
    mHandle->GetBytes(bytes, bytesPerRow, bytesPerImage, region, mipmapLevel, slice);
    return true;
}

bool MtlTexture::ReadRegion(const MtlRegion& region, unsigned long mipmapLevel, void* bytes,
                            unsigned long bytesPerRow) const {
    if (bytes == nullptr || !IsCreated()) return false;
    mHandle->GetBytes(bytes, bytesPerRow, region, mipmapLevel);
    return true;
}

// Reports the platform's allocated size, or 0 for a texture not created.
uint64_t MtlTexture::SizeInBytes() const {
    return IsCreated() ? mHandle->AllocatedSize() : 0;
}

// Compares everything except the dimensions; usage must match bit for bit, so a texture with extra
// usage bits fails.
bool MtlTexture::MatchNonSpatial(IMtlTextureDescriptor* descriptor) const {
    if (descriptor == nullptr || !IsCreated()) return false;
    IMtlTexture* texture = mHandle.Get();
    return texture->TextureType() == descriptor->TextureType() && texture->PixelFormat() == descriptor->PixelFormat() &&
           texture->MipmapLevelCount() == descriptor->MipmapLevelCount() &&
           texture->SampleCount() == descriptor->SampleCount() && texture->Usage() == descriptor->Usage() &&
           texture->CpuCacheMode() == descriptor->CpuCacheMode() && texture->StorageMode() == descriptor->StorageMode();
}

// The type must match. Then width, height, depth and array length are each compared, as at least
// (`allowLarger`) or as equal. Example: an 8×8 texture satisfies a 6×8 request only with
// `allowLarger`.
bool MtlTexture::MatchSpatial(IMtlTextureDescriptor* descriptor, bool allowLarger) const {
    if (descriptor == nullptr || !IsCreated()) return false;
    IMtlTexture* texture = mHandle.Get();
    if (texture->TextureType() != descriptor->TextureType()) return false;
    const unsigned long have[4] = {texture->Width(), texture->Height(), texture->Depth(), texture->ArrayLength()};
    const unsigned long want[4] = {descriptor->Width(), descriptor->Height(), descriptor->Depth(),
                                   descriptor->ArrayLength()};
    for (int i = 0; i < 4; ++i) {
        if (allowLarger ? have[i] < want[i] : have[i] != want[i]) return false;
    }
    return true;
}

} // namespace umtl
} // namespace kova
