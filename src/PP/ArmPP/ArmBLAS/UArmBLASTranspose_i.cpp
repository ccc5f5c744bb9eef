// Quantising and dequantising transposes between fp32 and int8: 16 x 16
// tiles (64-byte rows on the fp32 side).

#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_i.h"

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmBLAS/Impl/ConvertTranspose.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {
// 16 floats make one 64-byte row on the fp32 side; the int8 side of the same tile has 16-byte
// rows.
constexpr int kTile = 16;
} // namespace

// Pins the tile side at kTile for the shared tile walk.
template<typename T, typename Body>
void Foreach16x16MatrixTile(int M, int N, const T* a, int lda, int threads, const Body& body) {
    transpose::ForeachTileOfSide<kTile>(M, N, a, lda, threads, body);
}

// One kernel per bit depth, holding the range and param from its construction.
template<int BitDepth>
void TransposeMatrix(int M, int N, const float* a, int lda, signed char* c, int ldc, const ArmPPQuantRange& range,
                     const ArmPPAsymmQuantParam& param, int threads) {
    const convert_transpose::Quantize<float, BitDepth> kernel(range, param);
    // ThreadsFor sets the thread count for this shape. TileBody quantises each tile and writes it
    // transposed into C.
    Foreach16x16MatrixTile(M, N, a, lda, convert_transpose::ThreadsFor(M, N, 5, threads),
                           convert_transpose::TileBody<kTile>(kernel, a, lda, c, ldc));
}

// The range is unnamed because dequantising uses only param.
void TransposeMatrix(int M, int N, const signed char* a, int lda, float* c, int ldc, const ArmPPQuantRange&,
                     const ArmPPAsymmQuantParam& param, int threads) {
    const convert_transpose::Dequantize<float> kernel(param);
    Foreach16x16MatrixTile(M, N, a, lda, convert_transpose::ThreadsFor(M, N, 5, threads),
                           convert_transpose::TileBody<kTile>(kernel, a, lda, c, ldc));
}

} // namespace s8

void ArmBLASTransposeMatrix(ExecutionContext&, int M, int N, const float* a, int lda, signed char* c, int ldc,
                            const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads) {
    // Depths 8 and 7 are the only ones instantiated, so anything else is fatal.
    switch (range.BitDepth) {
    case 8: s8::TransposeMatrix<8>(M, N, a, lda, c, ldc, range, param, threads); break;
    case 7: s8::TransposeMatrix<7>(M, N, a, lda, c, ldc, range, param, threads); break;
    default: KV_CHECK(false);
    }
}

void ArmBLASTransposeMatrix(ExecutionContext&, int M, int N, const signed char* a, int lda, float* c, int ldc,
                            const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads) {
    // This calls the single dequantising form directly, with no depth switch.
    s8::TransposeMatrix(M, N, a, lda, c, ldc, range, param, threads);
}

} // namespace uarm
} // namespace kova
