#pragma once

// Metal textures: Metal's texture-type and pixel-format values, the three
// classes of texture types, the descriptor factory and the texture wrapper.
//
// The wrapper follows the common form of UMtlBuffer.h: one strong handle, a
// `Create` that refuses missing inputs silently and keeps the held texture,
// and one "[Metal] " ERROR line when Metal gives no texture (the wrapper is
// then empty). The sized forms take positive sizes as a precondition.
//
// Every descriptor made here has the usage shader read, plus shader write,
// render target and pixel-format view as asked; the resource options are
// passed through (0: shared storage, default CPU cache mode).

#include <cstdint>

#include "Driver/Metal/Utils/UMtlBuffer.h"

namespace kova {
namespace umtl {

// Metal's MTLTextureType values.
enum EMtlTextureType : int32_t {
    MtlTextureType1D = 0,
    MtlTextureType1DArray = 1,
    MtlTextureType2D = 2,
    MtlTextureType2DArray = 3,
    MtlTextureType2DMultisample = 4,
    MtlTextureTypeCube = 5,
    MtlTextureTypeCubeArray = 6,
    MtlTextureType3D = 7,
    MtlTextureType2DMultisampleArray = 8,
    MtlTextureTypeTextureBuffer = 9,
};

// Metal's MTLPixelFormat values of the float texel formats.
enum EMtlPixelFormat : int32_t {
    MtlPixelFormatInvalid = 0,
    MtlPixelFormatR16Float = 25,
    MtlPixelFormatR32Float = 55,
    MtlPixelFormatRG16Float = 65,
    MtlPixelFormatRG32Float = 105,
    MtlPixelFormatRGBA16Float = 115,
    MtlPixelFormatRGBA32Float = 125,
};

// Metal's MTLTextureUsage bits.
enum EMtlTextureUsage : unsigned long {
    MtlTextureUsageShaderRead = 1,
    MtlTextureUsageShaderWrite = 2,
    MtlTextureUsageRenderTarget = 4,
    MtlTextureUsagePixelFormatView = 16,
};

// 1-D, 1-D array and texture buffer.
bool IsTexture1D(unsigned long type);
// 2-D, 2-D array and 2-D multisample.
bool IsTexture2D(unsigned long type);
// 1-D array, 2-D array and cube array. The 2-D multisample array is in none
// of the three classes.
bool IsTextureArray(unsigned long type);

// A texture descriptor as plain data, for the texture requirements, which are
// computed and compared without asking the platform. The usage is that of
// every tensor texture (shader read and write), the resource options 0
// (shared storage, default CPU cache mode).
struct MtlTextureDescriptor {
    int32_t textureType = MtlTextureType2D;
    int32_t pixelFormat = MtlPixelFormatInvalid;
    int32_t width = 1;
    int32_t height = 1;
    int32_t depth = 1;
    int32_t arrayLength = 1;
    int32_t mipmapLevelCount = 1;
    int32_t sampleCount = 1;
    uint32_t usage = MtlTextureUsageShaderRead | MtlTextureUsageShaderWrite;
    uint32_t resourceOptions = 0;

    friend bool operator==(const MtlTextureDescriptor& a, const MtlTextureDescriptor& b) {
        return a.textureType == b.textureType && a.pixelFormat == b.pixelFormat && a.width == b.width &&
               a.height == b.height && a.depth == b.depth && a.arrayLength == b.arrayLength &&
               a.mipmapLevelCount == b.mipmapLevelCount && a.sampleCount == b.sampleCount && a.usage == b.usage &&
               a.resourceOptions == b.resourceOptions;
    }
    friend bool operator!=(const MtlTextureDescriptor& a, const MtlTextureDescriptor& b) { return !(a == b); }
};

struct MtlTextureHelper {
    // A plain descriptor of the given type and texel format; `depthOrLayers`
    // is the depth of a 3-D texture and the layer count of an array. False for
    // a size below 1, an invalid format or a type this engine does not make
    // (it makes 1-D, 1-D array, 2-D, 2-D array, 3-D and texture buffers).
    static bool MakeDescriptor(MtlTextureDescriptor& descriptor, int textureType, int pixelFormat, int width,
                               int height, int depthOrLayers);
    // The platform descriptor of a plain one (null when the platform gives none).
    static MtlRef<IMtlTextureDescriptor> MakeDescriptor(const MtlTextureDescriptor& descriptor);

    // A new platform descriptor with, in this order, texture type, pixel
    // format, width, height, depth, mipmap level count, sample count, array
    // length, resource options and usage set. `depthOrArrayLength` is the
    // depth of a 3-D texture (array length 1) and the array length of every
    // other type (depth 1). Null when the platform gives none.
    static MtlRef<IMtlTextureDescriptor> MakeDescriptor(unsigned long type, unsigned long format, unsigned long width,
                                                        unsigned long height, unsigned long depthOrArrayLength,
                                                        unsigned long mipmapLevelCount, unsigned long sampleCount,
                                                        bool shaderWrite, bool renderTarget, bool pixelFormatView,
                                                        unsigned long resourceOptions);
    // The layout of a batch of N images of C feature channels, H x W pixels,
    // four channels per texel: ceil(C / 4) * N slices of W x H, a 2-D texture
    // for one slice and a 2-D array for more; one mipmap level, one sample.
    static MtlRef<IMtlTextureDescriptor> MakeDescriptorLikeMPSImage(unsigned long format, unsigned long N,
                                                                    unsigned long C, unsigned long H, unsigned long W,
                                                                    bool shaderWrite, bool renderTarget,
                                                                    bool pixelFormatView,
                                                                    unsigned long resourceOptions);
};

// An MTLTexture.
class MtlTexture : public MtlWrapper<IMtlTexture> {
public:
    // newTextureWithDescriptor: on the device; refused for a null descriptor
    // or a device without handle. Metal's refusal logs the descriptor's type
    // and sizes.
    bool Create(MtlDevice& device, IMtlTextureDescriptor* descriptor);
    // A 2-D texture, or a 2-D array of `arraySize` slices, on the device.
    bool Create2D(MtlDevice& device, unsigned long format, unsigned long width, unsigned long height,
                  unsigned long mipmapLevelCount, unsigned long sampleCount, bool shaderWrite, bool renderTarget,
                  bool pixelFormatView, unsigned long resourceOptions);
    bool Create2DArray(MtlDevice& device, unsigned long format, unsigned long width, unsigned long height,
                       unsigned long arraySize, unsigned long mipmapLevelCount, unsigned long sampleCount,
                       bool shaderWrite, bool renderTarget, bool pixelFormatView, unsigned long resourceOptions);
    // The texture of MtlTextureHelper::MakeDescriptorLikeMPSImage on the device.
    bool CreateLikeMPSImage(MtlDevice& device, unsigned long format, unsigned long N, unsigned long C, unsigned long H,
                            unsigned long W, bool shaderWrite, bool renderTarget, bool pixelFormatView,
                            unsigned long resourceOptions);
    // newTextureWithDescriptor: and newTextureWithDescriptor:offset: on the
    // heap; refused for a null descriptor or a heap without handle.
    bool Create(MtlHeap& heap, IMtlTextureDescriptor* descriptor);
    bool Create(MtlHeap& heap, IMtlTextureDescriptor* descriptor, unsigned long offset);
    // A texture buffer of `width` texels over the whole buffer (offset 0, the
    // buffer's length as bytes per row); refused for a buffer without handle.
    bool CreateTextureBuffer(const MtlBuffer& buffer, unsigned long format, unsigned long width, bool shaderWrite,
                             bool renderTarget, bool pixelFormatView, unsigned long resourceOptions);
    // Views of another texture: refused when `texture` is this wrapper (the
    // view would have to be made of the texture it replaces) or holds nothing.
    bool Create(const MtlTexture& texture, unsigned long format);
    bool Create(const MtlTexture& texture, unsigned long format, unsigned long type, unsigned long levelStart,
                unsigned long levelCount, unsigned long sliceStart, unsigned long sliceCount);
    bool Create(const MtlTexture& texture, unsigned long format, unsigned long type, unsigned long levelStart,
                unsigned long levelCount, unsigned long sliceStart, unsigned long sliceCount,
                MtlTextureSwizzleChannels swizzle);

    // CPU copies into and out of a region (in texels) of one mipmap level and
    // slice. False, sending nothing, for null bytes or an empty wrapper; true
    // otherwise: the region is Metal's to validate.
    bool UpdateRegion(const MtlRegion& region, unsigned long mipmapLevel, unsigned long slice, const void* bytes,
                      unsigned long bytesPerRow, unsigned long bytesPerImage);
    bool UpdateRegion(const MtlRegion& region, unsigned long mipmapLevel, const void* bytes, unsigned long bytesPerRow);
    bool ReadRegion(const MtlRegion& region, unsigned long mipmapLevel, unsigned long slice, void* bytes,
                    unsigned long bytesPerRow, unsigned long bytesPerImage) const;
    bool ReadRegion(const MtlRegion& region, unsigned long mipmapLevel, void* bytes, unsigned long bytesPerRow) const;

    // The texture's allocatedSize; 0 for an empty wrapper.
    uint64_t SizeInBytes() const;
    // Texture type, pixel format, mipmap level count, sample count, usage, CPU
    // cache mode and storage mode all equal the descriptor's (compared in
    // this order); false for a null descriptor or an empty wrapper.
    bool MatchNonSpatial(IMtlTextureDescriptor* descriptor) const;
    // The same texture type, and width, height, depth and array length equal
    // to the descriptor's, or with `allowLarger` each at least the
    // descriptor's; false for a null descriptor or an empty wrapper.
    bool MatchSpatial(IMtlTextureDescriptor* descriptor, bool allowLarger) const;
};

} // namespace umtl
} // namespace kova
