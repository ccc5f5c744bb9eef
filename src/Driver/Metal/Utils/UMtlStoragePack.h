#pragma once

// Copies between CPU tensors and Metal texture storages, through the CPU
// (region copies of the texture), in three packings. Template arguments are
// (destination element type, source element type): (texel, CPU) for packing,
// (CPU, texel) for unpacking; each is float or KvFloat::Float16, converted
// with the processor's conversions (current rounding mode). Texels are
// float (fp32 formats) or Float16 (fp16 formats).
//
// Method 1 (NCHW): a texel holds d = 4 channels (C > 2) or C channels; image n
// has e = ceil(C / d) slices of W x H; one slice is a 2-D texture, more a
// 2-D array of N·e. Element (n, c, h, w) lies in slice n·e + c / d, texel
// (w, h), component c mod d; padding components hold 0.
// Method 2 (sizes N, C, H, W): one RGBA 2-D texture H·W wide, N·ceil(C / 4)
// high; element (n, c, h, w) in row n·ceil(C / 4) + c / 4, column h·W + w.
// Method 3 (sizes N, H, C, W, the CPU buffer ((n·H + h)·C + c)·W + w): one
// RGBA 2-D texture W·ceil(C / 4) wide, N·H high; element in row n·H + h,
// column (c / 4)·W + w. In both, component c mod 4, padding components 0.
//
// Packing with `enlarge` keeps a texture that is already large enough
// (Storage::Enlarge) and writes only its top-left region; without, it makes
// a new texture. Unpacking method 1 needs a texture of exactly the required
// size; methods 2 and 3 read the top-left region of a larger 2-D one. The CPU
// buffers are not bounds-checked: they hold N·C·H·W elements. Every failure
// returns false: a null buffer, sizes that give no texture, a texture that
// cannot be made or does not match, a staging buffer that cannot be had. The
// two further int parameters (the packing's) are not used.

#include "Driver/Metal/Utils/UMtlStorage.h"

namespace kova {

template<EPackingMethod M>
struct PackingHelper;

template<>
struct PackingHelper<PackingMethodTexNCHW> {
    // The texture of method 1 for `dataKind` fp16 (10) or fp32 (11); false
    // for sizes below 1 or another data kind.
    static bool CalcTexReqFromNCHW(MtlTextureRequirement& requirement, int N, int C, int H, int W, int dataKind,
                                   int param0, int param1);

    template<typename TexelT, typename CpuT>
    static bool PackCpuBfrNCHWToTex(MtlTextureStorage& storage, const CpuT* src, int N, int C, int H, int W, int param0,
                                    int param1, KvDevice::MtlDevice& device, bool enlarge);
    template<typename CpuT, typename TexelT>
    static bool UnpackTexToCpuBfrNCHW(CpuT* dst, const MtlTextureStorage& storage, int N, int C, int H, int W,
                                      int param0, int param1);
};

// Methods 2 and 3 pack alike: the four sizes come in the method's order,
// (N, C, H, W) for method 2 and (N, H, C, W) for method 3.
template<EPackingMethod M>
struct RgbaPackingHelper {
    template<typename TexelT, typename CpuT>
    static bool PackCpuBfrNHWCToTex(MtlTextureStorage& storage, const CpuT* src, int size0, int size1, int size2,
                                    int size3, int param0, int param1, KvDevice::MtlDevice& device, bool enlarge);
    template<typename CpuT, typename TexelT>
    static bool UnpackTexToCpuBfrNHWC(CpuT* dst, const MtlTextureStorage& storage, int size0, int size1, int size2,
                                      int size3, int param0, int param1);
};

template<>
struct PackingHelper<PackingMethodTexNHWC> : RgbaPackingHelper<PackingMethodTexNHWC> {};

template<>
struct PackingHelper<PackingMethodTexNHCW> : RgbaPackingHelper<PackingMethodTexNHCW> {};

} // namespace kova
