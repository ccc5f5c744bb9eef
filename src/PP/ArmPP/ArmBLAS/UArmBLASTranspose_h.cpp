// Converting and quantising transposes with fp16 on one side: 32 x 32 tiles.

#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_h.h"

#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmBLAS/Impl/ConvertTranspose.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
using convert_transpose::Dequantize;
using convert_transpose::FloatToHalf;
using convert_transpose::HalfToFloat;
using convert_transpose::Quantize;
// A row of 32 fp16 elements is 64 bytes.
constexpr int kTile = 32;
} // namespace

// Pins the tile side at kTile and passes the rest straight to the shared tile walk.
template<typename T, typename Body>
void Foreach32x32MatrixTile(int M, int N, const T* a, int lda, int threads, const Body& body) {
    transpose::ForeachTileOfSide<kTile>(M, N, a, lda, threads, body);
}

// BitDepth is a template parameter, so each quantising kernel is built for one depth. The range
// and param are read once, when the kernel is constructed.
template<int BitDepth>
void TransposeMatrix(int M, int N, const uint16_t* a, int lda, signed char* c, int ldc, const ArmPPQuantRange& range,
                     const ArmPPAsymmQuantParam& param, int threads) {
    const Quantize<uint16_t, BitDepth> kernel(range, param);
    // convert_transpose::ThreadsFor picks the thread count from the shape and the requested
    // threads. Each tile of A is then converted and written transposed into C by TileBody.
    Foreach32x32MatrixTile(M, N, a, lda, convert_transpose::ThreadsFor(M, N, 3, threads),
                           convert_transpose::TileBody<kTile>(kernel, a, lda, c, ldc));
}

// The range is unnamed because dequantising reads only param.
void TransposeMatrix(int M, int N, const signed char* a, int lda, uint16_t* c, int ldc, const ArmPPQuantRange&,
                     const ArmPPAsymmQuantParam& param, int threads) {
    const Dequantize<uint16_t> kernel(param);
    Foreach32x32MatrixTile(M, N, a, lda, convert_transpose::ThreadsFor(M, N, 3, threads),
                           convert_transpose::TileBody<kTile>(kernel, a, lda, c, ldc));
}

// Half to float and float to half; K picks the direction.
template<typename K>
void TransposeMatrix(int M, int N, const typename K::Src* a, int lda, typename K::Dst* c, int ldc, int16_t threads) {
    // K is built with no arguments, so the direction comes from its type alone.
    const K kernel{};
    // This follows the same tile walk as the quantising forms, with a different ThreadsFor
    // argument.
    Foreach32x32MatrixTile(M, N, a, lda, convert_transpose::ThreadsFor(M, N, 6, threads),
                           convert_transpose::TileBody<kTile>(kernel, a, lda, c, ldc));
}

} // namespace fp16

namespace {
// Lets the uint16_t kernels read fp16 data as its raw 16-bit patterns.
const uint16_t* Bits(const KvFloat::Float16* p) {
    return reinterpret_cast<const uint16_t*>(p);
}
// This is the writable form, used for fp16 destinations.
uint16_t* Bits(KvFloat::Float16* p) {
    return reinterpret_cast<uint16_t*>(p);
}
} // namespace

void ArmBLASTransposeMatrix(ExecutionContext&, int M, int N, const KvFloat::Float16* a, int lda, signed char* c,
                            int ldc, const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads) {
    // Only depths 8 and 7 have kernels, so any other depth is fatal.
    switch (range.BitDepth) {
    case 8: fp16::TransposeMatrix<8>(M, N, Bits(a), lda, c, ldc, range, param, threads); break;
    case 7: fp16::TransposeMatrix<7>(M, N, Bits(a), lda, c, ldc, range, param, threads); break;
    default: KV_CHECK(false);
    }
}

void ArmBLASTransposeMatrix(ExecutionContext&, int M, int N, const signed char* a, int lda, KvFloat::Float16* c,
                            int ldc, const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads) {
    // There is no depth switch here, because dequantising has a single form.
    fp16::TransposeMatrix(M, N, a, lda, Bits(c), ldc, range, param, threads);
}

// clang-format off
void ArmBLASTransposeMatrix(ExecutionContext&, int M, int N, const KvFloat::Float16* a, int lda, float* c, int ldc,
                            int threads) {
    // A and C must be distinct buffers, which rules out an in-place transpose.
    KV_CHECK(static_cast<void const *>(a) != c);
    // threads is narrowed to int16_t to match the template's parameter type.
    fp16::TransposeMatrix<fp16::HalfToFloat>(M, N, Bits(a), lda, c, ldc, static_cast<int16_t>(threads));
}

void ArmBLASTransposeMatrix(ExecutionContext&, int M, int N, const float* a, int lda, KvFloat::Float16* c, int ldc,
                            int threads) {
    KV_CHECK(static_cast<void const *>(a) != c);
    fp16::TransposeMatrix<fp16::FloatToHalf>(M, N, a, lda, Bits(c), ldc, static_cast<int16_t>(threads));
}
// clang-format on

} // namespace uarm
} // namespace kova
