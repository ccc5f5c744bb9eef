/*
 * Moves tensors between CPU memory and Metal textures in the three packings, always through a CPU
 * staging buffer. Each pack or unpack entry first derives the texture requirement from the sizes.
 * It then makes, enlarges or checks the texture, and allocates a staging buffer of exactly the
 * texels the region covers. Packing relays the CPU elements into staging and then copies staging
 * into the texture. Unpacking runs the same steps in reverse. Method 1 relays through the
 * channel-block and transpose routines and copies one slice at a time. Methods 2 and 3 share one
 * generic path whose element placement comes from a layout struct's `ForEach`.
 */
#include "Driver/Metal/Utils/UMtlStoragePack.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Foundation/KvFloat.h"
#include "Foundation/KvStorage.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "Foundation/TensorOp/ToTranspose.h"

namespace kova {

namespace {

using KvFloat::Float16;

// Maps a texel type to its storage data kind. Only float and Float16 have definitions, so any
// other texel type fails to build.
template<typename TexelT>
constexpr int TexelDataKind();
template<>
constexpr int TexelDataKind<float>() {
    return StorageDataKindFloat32;
}
template<>
constexpr int TexelDataKind<Float16>() {
    return StorageDataKindFloat16;
}

// Channels per texel of method 1.
int ChannelsPerTexel(int C) {
    // Examples: C = 1 gives 1 and C = 2 gives 2. C = 3 gives 4, so one component of each texel is
    // padding.
    return C <= 2 ? C : 4;
}

// A CPU staging buffer of `count` elements of `elementSize` bytes, 64-byte
// aligned; false when the byte count overflows or no memory is had.
bool MakeStaging(CPUStorage& staging, uint64_t count, size_t elementSize) {
    // The overflow check runs in 64 bits; the `SIZE_MAX` test matters only where `size_t` is
    // narrower than 64 bits.
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, static_cast<uint64_t>(elementSize), &bytes) || bytes > SIZE_MAX) return false;
    return staging.Create(static_cast<size_t>(bytes), 64);
}

// `enlarge` keeps a texture that already satisfies the requirement. Otherwise a fresh one is made,
// so any earlier contents are lost.
bool ObtainTexture(MtlTextureStorage& storage, MtlTextureRequirement& requirement, KvDevice::MtlDevice& device,
                   bool enlarge) {
    return enlarge ? storage.Enlarge(device, requirement) : storage.Create(device, requirement);
}

// Only the size is set; the origin keeps `MtlRegion`'s default, which the callers treat as the
// top-left corner.
umtl::MtlRegion TopLeftRegion(int64_t width, int64_t height) {
    umtl::MtlRegion region;
    region.size.width = static_cast<unsigned long>(width);
    region.size.height = static_cast<unsigned long>(height);
    region.size.depth = 1;
    return region;
}

// The slices of method 1 and their texels, as the requirement of
// CalcTexReqFromNCHW describes them.
struct SliceLayout {
    int d;             // channels per texel
    int spatial;       // H·W
    int64_t slices;    // N·ceil(C / d)
    uint64_t perSlice; // elements of one slice: W·H·d
};

// Example: N = 2, C = 6, H = 3, W = 5 gives d = 4, slices = 2·2 = 4, spatial = 15, perSlice = 60.
// The final check makes the slice loops of the pack and unpack routines agree with the
// descriptor's array length.
bool MakeSliceLayout(SliceLayout& layout, const MtlTextureRequirement& requirement, int N, int C, int H, int W) {
    layout.d = ChannelsPerTexel(C);
    layout.slices = static_cast<int64_t>(N) * ((C + layout.d - 1) / layout.d);
    const int64_t spatial = static_cast<int64_t>(H) * W;
    // The relayout routines count positions in int.
    if (spatial > INT32_MAX) return false;
    layout.spatial = static_cast<int>(spatial);
    layout.perSlice = static_cast<uint64_t>(spatial) * static_cast<uint64_t>(layout.d);
    return requirement.descriptor.arrayLength == layout.slices;
}

// Methods 2 and 3: one RGBA texture. `ForEach(f)` calls f(CPU element index,
// texel element index) for every CPU element, in CPU order; the texel
// element index counts components, four per texel, row after row.
struct NhwcLayout { // method 2, sizes (N, C, H, W)
    // Sizes in method 2's order. `Width` is H·W texels and `Height` is N·ceil(C/4) rows.
    int N, C, H, W;
    int64_t Width() const { return static_cast<int64_t>(H) * W; }
    int64_t Height() const { return static_cast<int64_t>(N) * ((C + 3) / 4); }
    template<typename F>
    void ForEach(F f) const {
        const uint64_t width = static_cast<uint64_t>(Width());
        const uint64_t blocks = static_cast<uint64_t>((C + 3) / 4);
        uint64_t i = 0;
        for (int n = 0; n < N; ++n) {
            for (int c = 0; c < C; ++c) {
                // Each group of four channels of image n takes one texel row. The CPU index i
                // advances in NCHW order while this row index repeats for four consecutive
                // channels.
                const uint64_t row = n * blocks + c / 4;
                for (int h = 0; h < H; ++h) {
                    for (int w = 0; w < W; ++w) {
                        // Example: N = 1, C = 5, H = 2, W = 3 gives width 6. Element (0, 4, 1, 2)
                        // lies in row 1, column 1·3 + 2 = 5, component 0, so it lands at component
                        // index (1·6 + 5)·4 + 0 = 44.
                        f(i++, (row * width + static_cast<uint64_t>(h) * W + w) * 4 + c % 4);
                    }
                }
            }
        }
    }
};

struct NhcwLayout { // method 3, sizes (N, H, C, W)
    // Sizes in method 3's order, matching a CPU buffer laid out N, H, C, W.
    int N, H, C, W;
    int64_t Width() const { return static_cast<int64_t>(W) * ((C + 3) / 4); }
    int64_t Height() const { return static_cast<int64_t>(N) * H; }
    template<typename F>
    void ForEach(F f) const {
        const uint64_t width = static_cast<uint64_t>(Width());
        uint64_t i = 0;
        for (int n = 0; n < N; ++n) {
            for (int h = 0; h < H; ++h) {
                const uint64_t row = static_cast<uint64_t>(n) * H + h;
                for (int c = 0; c < C; ++c) {
                    for (int w = 0; w < W; ++w) {
                        // Example: N = 1, H = 2, C = 5, W = 3 gives width 3·2 = 6. Element (n 0, h
                        // 1, c 4, w 2) lies in row 1, column 1·3 + 2 = 5, so it lands at component
                        // index (1·6 + 5)·4 = 44.
                        f(i++, (row * width + static_cast<uint64_t>(c / 4) * W + w) * 4 + c % 4);
                    }
                }
            }
        }
    }
};

template<typename TexelT, typename Layout>
bool RgbaRequirement(MtlTextureRequirement& requirement, const Layout& layout) {
    const int64_t width = layout.Width();
    const int64_t height = layout.Height();
    // `MakeDescriptor` takes int extents, so wider products are refused here rather than
    // truncated.
    if (width > INT32_MAX || height > INT32_MAX) return false;
    const int format = TexelDataKind<TexelT>() == StorageDataKindFloat32 ? umtl::MtlPixelFormatRGBA32Float
                                                                         : umtl::MtlPixelFormatRGBA16Float;
    return umtl::MtlTextureHelper::MakeDescriptor(requirement.descriptor, umtl::MtlTextureType2D, format,
                                                  static_cast<int>(width), static_cast<int>(height), 1);
}

template<typename TexelT, typename CpuT, typename Layout>
bool PackRgba(MtlTextureStorage& storage, const CpuT* src, const Layout& layout, KvDevice::MtlDevice& device,
              bool enlarge) {
    // Work runs in a fixed order: requirement, texture, staging, relayout, copy. A failure at any
    // step returns false, but a texture obtained before that step stays in the storage.
    if (src == nullptr) return false;
    MtlTextureRequirement requirement;
    if (!RgbaRequirement<TexelT>(requirement, layout)) return false;
    if (!ObtainTexture(storage, requirement, device, enlarge)) return false;
    const int64_t width = layout.Width();
    const int64_t height = layout.Height();
    CPUStorage staging;
    if (!MakeStaging(staging, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4, sizeof(TexelT))) {
        return false;
    }
    TexelT* texels = static_cast<TexelT*>(staging.Data());
    // The components of the channels past C in each group of four stay 0.
    std::memset(staging.Data(), 0, staging.Size());
    // Each element is converted to the texel type one by one; components that no CPU element maps
    // to keep the zero just written.
    layout.ForEach([texels, src](uint64_t i, uint64_t t) { texels[t] = TexelT(src[i]); });
    // The row pitch is the region's width, not the texture's. This keeps staging tightly packed
    // even when `enlarge` kept a wider texture.
    return storage.Texture().UpdateRegion(TopLeftRegion(width, height), 0, texels,
                                          static_cast<unsigned long>(width) * 4 * sizeof(TexelT));
}

template<typename CpuT, typename TexelT, typename Layout>
bool UnpackRgba(CpuT* dst, const MtlTextureStorage& storage, const Layout& layout) {
    if (dst == nullptr) return false;
    MtlTextureRequirement requirement;
    if (!RgbaRequirement<TexelT>(requirement, layout)) return false;
    // `true` lets a larger 2-D texture pass. Only its top-left width × height region is read.
    if (!storage.HasTexture() || !storage.Satisfy(requirement, true)) return false;
    const int64_t width = layout.Width();
    const int64_t height = layout.Height();
    CPUStorage staging;
    if (!MakeStaging(staging, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4, sizeof(TexelT))) {
        return false;
    }
    TexelT* texels = static_cast<TexelT*>(staging.Data());
    if (!storage.Texture().ReadRegion(TopLeftRegion(width, height), 0, texels,
                                      static_cast<unsigned long>(width) * 4 * sizeof(TexelT))) {
        return false;
    }
    // Only the components that map to CPU elements are read back; padding components are skipped.
    layout.ForEach([texels, dst](uint64_t i, uint64_t t) { dst[i] = CpuT(texels[t]); });
    return true;
}

// The element placement of RgbaPackingHelper<M> (method 2 or 3).
template<EPackingMethod M>
using RgbaLayout = typename std::conditional<M == PackingMethodTexNHWC, NhwcLayout, NhcwLayout>::type;

// Each size is tested on its own because two negative sizes could multiply into a positive extent.
// For example, N = −2 and H = −3 give a method-3 height of 6.
bool SizesValid(int a, int b, int c, int d) {
    return a >= 1 && b >= 1 && c >= 1 && d >= 1;
}

} // namespace

bool PackingHelper<PackingMethodTexNCHW>::CalcTexReqFromNCHW(MtlTextureRequirement& requirement, int N, int C, int H,
                                                             int W, int dataKind, int param0, int param1) {
    // A data kind other than fp16 or fp32 leaves the format invalid, and `MakeDescriptor` then
    // rejects it.
    if (!SizesValid(N, C, H, W)) return false;
    const int texelChannels = ChannelsPerTexel(C);
    // Example: N = 2, C = 6 gives d = 4 and 2·2 = 4 slices, so the texture is a 2-D array of 4. N
    // = 1, C = 3 gives 1 slice, so it is a plain 2-D texture.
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
    // A plain 2-D texture is chosen for a single slice because `MakeDescriptor` accepts 2-D only
    // with one layer.
    const int type = slices == 1 ? umtl::MtlTextureType2D : umtl::MtlTextureType2DArray;
    return umtl::MtlTextureHelper::MakeDescriptor(requirement.descriptor, type, format, W, H, static_cast<int>(slices));
}

template<typename TexelT, typename CpuT>
bool PackingHelper<PackingMethodTexNCHW>::PackCpuBfrNCHWToTex(MtlTextureStorage& storage, const CpuT* src, int N, int C,
                                                              int H, int W, int param0, int param1,
                                                              KvDevice::MtlDevice& device, bool enlarge) {
    if (src == nullptr) return false;
    MtlTextureRequirement requirement;
    if (!CalcTexReqFromNCHW(requirement, N, C, H, W, TexelDataKind<TexelT>(), param0, param1)) return false;
    if (!ObtainTexture(storage, requirement, device, enlarge)) return false;
    SliceLayout layout;
    if (!MakeSliceLayout(layout, requirement, N, C, H, W)) return false;
    CPUStorage staging;
    // Staging holds every slice back to back, perSlice elements each, in the order the slice loop
    // copies them.
    if (!MakeStaging(staging, static_cast<uint64_t>(layout.slices) * layout.perSlice, sizeof(TexelT))) return false;
    TexelT* texels = static_cast<TexelT*>(staging.Data());
    // Each image becomes its slices: position after position, d channels per
    // position (C x HW turned into HW x C when one texel holds them all).
    const bool relaid = C >= 3 ? NCS2NCScB(4, texels, src, N, C, layout.spatial)
                               : Transpose2D(texels, C, src, layout.spatial, N, C, layout.spatial);
    if (!relaid) return false;
    const umtl::MtlRegion region = TopLeftRegion(W, H);
    const unsigned long rowBytes = static_cast<unsigned long>(W) * layout.d * sizeof(TexelT);
    umtl::MtlTexture& texture = storage.Texture();
    // Each slice is copied from its own offset, slice·perSlice elements into staging, with
    // bytes-per-image 0.
    for (int64_t slice = 0; slice < layout.slices; ++slice) {
        if (!texture.UpdateRegion(region, 0, static_cast<unsigned long>(slice), texels + slice * layout.perSlice,
                                  rowBytes, 0)) {
            return false;
        }
    }
    return true;
}

template<typename CpuT, typename TexelT>
bool PackingHelper<PackingMethodTexNCHW>::UnpackTexToCpuBfrNCHW(CpuT* dst, const MtlTextureStorage& storage, int N,
                                                                int C, int H, int W, int param0, int param1) {
    if (dst == nullptr) return false;
    MtlTextureRequirement requirement;
    if (!CalcTexReqFromNCHW(requirement, N, C, H, W, TexelDataKind<TexelT>(), param0, param1)) return false;
    // `false` demands the exact dimensions, because the staging offsets assume W × H texels per
    // slice.
    if (!storage.HasTexture() || !storage.Satisfy(requirement, false)) return false;
    SliceLayout layout;
    if (!MakeSliceLayout(layout, requirement, N, C, H, W)) return false;
    CPUStorage staging;
    if (!MakeStaging(staging, static_cast<uint64_t>(layout.slices) * layout.perSlice, sizeof(TexelT))) return false;
    TexelT* texels = static_cast<TexelT*>(staging.Data());
    const umtl::MtlRegion region = TopLeftRegion(W, H);
    const unsigned long rowBytes = static_cast<unsigned long>(W) * layout.d * sizeof(TexelT);
    const umtl::MtlTexture& texture = storage.Texture();
    for (int64_t slice = 0; slice < layout.slices; ++slice) {
        if (!texture.ReadRegion(region, 0, static_cast<unsigned long>(slice), texels + slice * layout.perSlice,
                                rowBytes, 0)) {
            return false;
        }
    }
    // The inverse relayout runs only after every slice has been read, and its result is the
    // method's result.
    return C >= 3 ? NCScB2NCS(4, dst, texels, N, C, layout.spatial)
                  : Transpose2D(dst, layout.spatial, texels, C, N, layout.spatial, C);
}

template<EPackingMethod M>
template<typename TexelT, typename CpuT>
bool RgbaPackingHelper<M>::PackCpuBfrNHWCToTex(MtlTextureStorage& storage, const CpuT* src, int size0, int size1,
                                               int size2, int size3, int param0, int param1,
                                               KvDevice::MtlDevice& device, bool enlarge) {
    // The layout struct is aggregate-initialized in the method's size order, so size0..size3 map
    // to N, C, H, W or to N, H, C, W.
    if (!SizesValid(size0, size1, size2, size3)) return false;
    return PackRgba<TexelT>(storage, src, RgbaLayout<M>{size0, size1, size2, size3}, device, enlarge);
}

template<EPackingMethod M>
template<typename CpuT, typename TexelT>
bool RgbaPackingHelper<M>::UnpackTexToCpuBfrNHWC(CpuT* dst, const MtlTextureStorage& storage, int size0, int size1,
                                                 int size2, int size3, int param0, int param1) {
    if (!SizesValid(size0, size1, size2, size3)) return false;
    return UnpackRgba<CpuT, TexelT>(dst, storage, RgbaLayout<M>{size0, size1, size2, size3});
}

// Explicitly instantiates all six templates for one (texel, CPU) type pair. The unpack templates
// take their arguments in the reverse order, (CPU, texel).
#define KOVA_PACKING_PAIR(TexelT, CpuT)                                                                                \
    template bool PackingHelper<PackingMethodTexNCHW>::PackCpuBfrNCHWToTex<TexelT, CpuT>(                              \
        MtlTextureStorage&, const CpuT*, int, int, int, int, int, int, KvDevice::MtlDevice&, bool);                    \
    template bool PackingHelper<PackingMethodTexNCHW>::UnpackTexToCpuBfrNCHW<CpuT, TexelT>(                            \
        CpuT*, const MtlTextureStorage&, int, int, int, int, int, int);                                                \
    template bool RgbaPackingHelper<PackingMethodTexNHWC>::PackCpuBfrNHWCToTex<TexelT, CpuT>(                          \
        MtlTextureStorage&, const CpuT*, int, int, int, int, int, int, KvDevice::MtlDevice&, bool);                    \
    template bool RgbaPackingHelper<PackingMethodTexNHWC>::UnpackTexToCpuBfrNHWC<CpuT, TexelT>(                        \
        CpuT*, const MtlTextureStorage&, int, int, int, int, int, int);                                                \
    template bool RgbaPackingHelper<PackingMethodTexNHCW>::PackCpuBfrNHWCToTex<TexelT, CpuT>(                          \
        MtlTextureStorage&, const CpuT*, int, int, int, int, int, int, KvDevice::MtlDevice&, bool);                    \
    template bool RgbaPackingHelper<PackingMethodTexNHCW>::UnpackTexToCpuBfrNHWC<CpuT, TexelT>(                        \
        CpuT*, const MtlTextureStorage&, int, int, int, int, int, int);

// The four combinations of float and Float16 for texel and CPU element; other pairs are not
// instantiated here.
KOVA_PACKING_PAIR(float, float)
KOVA_PACKING_PAIR(Float16, float)
KOVA_PACKING_PAIR(float, Float16)
KOVA_PACKING_PAIR(Float16, Float16)

#undef KOVA_PACKING_PAIR

} // namespace kova
