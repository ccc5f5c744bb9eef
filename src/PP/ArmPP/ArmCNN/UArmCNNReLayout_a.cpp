// Same-type relayout: the one-copy case, per-image transposes, int8 row
// copies, and the block copies to and from the channel-blocked layout, all
// moving bit patterns of 1, 2 or 4 bytes.

#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/Impl/RegisterTranspose.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"

namespace kova {
namespace uarm {

namespace {

inline int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

inline ptrdiff_t Offset(ptrdiff_t a, ptrdiff_t b) {
    return a * b;
}

// The thread count of every method but the single-image transpose: the
// caller's when the bytes moved (each element read and written once, padding
// not counted) pass the memory-bound test.
int MemoryBoundThreads(int N, int S, int C, int e, int threads) {
    if (threads < 2) return threads;
    const double bytes = double(N) * double(S) * double(C) * 2.0 * e;
    return WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes) ? threads : 1;
}

// Image n of the source is the rows x cols matrix at n·srcImage bytes (row
// stride lda bytes); its transpose goes to n·dstImage bytes (row stride ldc).
// A single image is one transpose with the caller's context and threads (the
// transpose decides its own split); several images go one per claim, each
// worker transposing single-threaded on the context of its thread id.
struct ImageTranspose {
    int rows, cols, lda, ldc;
    ptrdiff_t srcImage, dstImage;
};

void TransposeImages(ExecutionContext& ctx, const ImageTranspose& t, const void* src, void* dst, int e, int N, int S,
                     int C, int threads) {
    const auto* from = static_cast<const uint8_t*>(src);
    auto* to = static_cast<uint8_t*>(dst);
    if (N == 1) {
        ArmBLASTransposeMatrix(ctx, t.rows, t.cols, from, t.lda, to, t.ldc, e, threads);
        return;
    }
    const int workers = MemoryBoundThreads(N, S, C, e, threads);
    KvParallel::ParallelFor(workers, KvParallel::SchedulingKindGrain, 1, 0, N, 1, [&](int n) {
        ExecutionContext single = ctx.SingleThreaded(*KvParallel::impl::ParallelThreadID());
        ArmBLASTransposeMatrix(single, t.rows, t.cols, from + n * t.srcImage, t.lda, to + n * t.dstImage, t.ldc, e, 1);
    });
}

// The two-dimensional loop of the block and row copies: images outer, the
// starts begin, begin + step, ... below end inner.
template<typename Body>
void ForEachImageAndStart(int threads, int N, int end, int step, const Body& body) {
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, N, 1, 0, end, step, body);
}

} // namespace

namespace s8 {

// NSC <-> NSCc4 one row of C bytes at a time; NCS <-> NSCc4 per-image
// transposes. The padding bytes of an NSCc4 destination are never written.
void ReLayout2D(ExecutionContext& ctx, void* dst, EArmCNNLayoutKind dstLayout, const void* src,
                EArmCNNLayoutKind srcLayout, int N, int S, int C, int threads) {
    const int C4 = (C + 3) / 4 * 4;
    const bool rowCopy = (dstLayout == ArmCNNLayoutKindNSC && srcLayout == ArmCNNLayoutKindNSCc4) ||
                         (dstLayout == ArmCNNLayoutKindNSCc4 && srcLayout == ArmCNNLayoutKindNSC);
    const bool fromPlanes = dstLayout == ArmCNNLayoutKindNSCc4 && srcLayout == ArmCNNLayoutKindNCS;
    const bool toPlanes = dstLayout == ArmCNNLayoutKindNCS && srcLayout == ArmCNNLayoutKindNSCc4;
    if (!rowCopy && !fromPlanes && !toPlanes) KV_CHECK(false);
    if (N <= 0 || S <= 0 || C <= 0) return;
    if (rowCopy) {
        const int workers = MemoryBoundThreads(N, S, C, 1, threads);
        const int dstStride = dstLayout == ArmCNNLayoutKindNSC ? C : C4;
        const int srcStride = srcLayout == ArmCNNLayoutKindNSC ? C : C4;
        const int rowsPerItem = CeilDiv(S, workers);
        const auto* from = static_cast<const uint8_t*>(src);
        auto* to = static_cast<uint8_t*>(dst);
        ForEachImageAndStart(workers, N, S, rowsPerItem, [&](int n, int s0) {
            const int end = std::min(s0 + rowsPerItem, S);
            for (int s = s0; s < end; ++s) {
                const ptrdiff_t row = ptrdiff_t(n) * S + s;
                std::memcpy(to + row * dstStride, from + row * srcStride, size_t(C));
            }
        });
        return;
    }
    ImageTranspose t;
    if (toPlanes) {
        t = {S, C, C4, S, Offset(S, C4), Offset(S, C)};
    } else {
        t = {C, S, S, C4, Offset(S, C), Offset(S, C4)};
    }
    TransposeImages(ctx, t, src, dst, 1, N, S, C, threads);
}

} // namespace s8

namespace blocked {

// B x B register transposes of one channel block: in[i] points at row i
// (B elements), out[j] receives column j. Positions x lanes becomes
// lanes x positions and back.
template<typename T>
struct Block;

template<>
struct Block<uint32_t> {
    static constexpr int kB = 4;
    static void Transpose(const uint32_t* const* in, uint32_t* const* out) {
        uint32x4_t r[4];
        for (int i = 0; i < 4; ++i) r[i] = vld1q_u32(in[i]);
        transpose::Transpose4x4(r);
        for (int j = 0; j < 4; ++j) vst1q_u32(out[j], r[j]);
    }
};

template<>
struct Block<uint16_t> {
    static constexpr int kB = 8;
    static void Transpose(const uint16_t* const* in, uint16_t* const* out) {
        uint16x8_t r[8];
        for (int i = 0; i < 8; ++i) r[i] = vld1q_u16(in[i]);
        transpose::Transpose8x8(r);
        for (int j = 0; j < 8; ++j) vst1q_u16(out[j], r[j]);
    }
};

inline void CopyBlock16(const void* from, void* to) {
    vst1q_u8(static_cast<uint8_t*>(to), vld1q_u8(static_cast<const uint8_t*>(from)));
}

// The block copies' items run as functions of their own: every argument a
// local, so that the vector stores (which may alias anything) do not make
// the compiler reload the sizes and pointers a lambda captures by
// reference after each store.

// NSC from NCScB, the channel group c0 of image n. A full group of four
// blocks goes in tiles of four positions x four blocks, each block a vector,
// prefetching two cache lines ahead in each block; the rest one position at
// a time, the real lanes of a partial last block one by one.
template<typename T>
void ToNSCGroup(T* dst, const T* src, int S, int C, int n, int c0) {
    constexpr int B = 16 / int(sizeof(T));
    constexpr int kAhead = 8 * B;
    const int Cb = CeilDiv(C, B);
    const ptrdiff_t blockStride = ptrdiff_t(S) * B;
    const int cEnd = std::min(c0 + 4 * B, C);
    const T* image = src + Offset(n, Cb) * S * B;
    int s = 0;
    if (cEnd - c0 == 4 * B) {
        const T* group = image + ptrdiff_t(c0 / B) * blockStride;
        for (; s + 4 <= S; s += 4) {
            const T* lanes = group + ptrdiff_t(s) * B;
            for (int j = 0; j < 4; ++j) __builtin_prefetch(lanes + j * blockStride + kAhead, 0, 3);
            for (int i = 0; i < 4; ++i) {
                T* run = dst + (ptrdiff_t(n) * S + s + i) * C + c0;
                for (int j = 0; j < 4; ++j) CopyBlock16(lanes + j * blockStride + i * B, run + j * B);
            }
        }
    }
    for (; s < S; ++s) {
        T* row = dst + (ptrdiff_t(n) * S + s) * C;
        for (int c = c0; c < cEnd; c += B) {
            const T* block = image + (ptrdiff_t(c / B) * S + s) * B;
            if (c + B <= C) {
                CopyBlock16(block, row + c);
            } else {
                for (int k = 0; k < C - c; ++k) row[c + k] = block[k];
            }
        }
    }
}

template<typename T>
void ToNSC(T* dst, const T* src, int N, int S, int C, int threads) {
    ForEachImageAndStart(threads, N, C, 4 * (16 / int(sizeof(T))),
                         [&](int n, int c0) { ToNSCGroup(dst, src, S, C, n, c0); });
}

// NCScB from NSC, the four positions from s0 of image n. Runs of 4B
// channels go in tiles of four positions x four blocks; the remaining
// blocks one at a time, the lanes past C of the last block becoming zero
// bytes.
template<typename T>
void FromNSCPositions(T* dst, const T* src, int S, int C, int n, int s0) {
    constexpr int B = 16 / int(sizeof(T));
    const int Cb = CeilDiv(C, B);
    const ptrdiff_t blockStride = ptrdiff_t(S) * B;
    const int sEnd = std::min(s0 + 4, S);
    T* image = dst + Offset(n, Cb) * S * B;
    int b = 0;
    if (sEnd - s0 == 4) {
        for (; (b + 4) * B <= C; b += 4) {
            T* lanes = image + ptrdiff_t(b) * blockStride + ptrdiff_t(s0) * B;
            for (int i = 0; i < 4; ++i) {
                const T* run = src + (ptrdiff_t(n) * S + s0 + i) * C + b * B;
                for (int j = 0; j < 4; ++j) CopyBlock16(run + j * B, lanes + j * blockStride + i * B);
            }
        }
    }
    for (; b < Cb; ++b) {
        const int real = std::min(C - b * B, B);
        for (int s = s0; s < sEnd; ++s) {
            const T* row = src + (ptrdiff_t(n) * S + s) * C + b * B;
            T* block = image + (ptrdiff_t(b) * S + s) * B;
            if (real == B) {
                CopyBlock16(row, block);
            } else {
                for (int k = 0; k < B; ++k) block[k] = k < real ? row[k] : T(0);
            }
        }
    }
}

template<typename T>
void FromNSC(T* dst, const T* src, int N, int S, int C, int threads) {
    ForEachImageAndStart(threads, N, S, 4, [&](int n, int s0) { FromNSCPositions(dst, src, S, C, n, s0); });
}

// Blocks per item of the planar pairs: all blocks of an image when there are
// at least as many images as threads, otherwise a share of them.
inline int BlocksPerItem(int Cb, int N, int threads) {
    return CeilDiv(Cb * N, threads);
}

// NCS from NCScB: B positions of a block through one register transpose into
// B planes; lanes past C go to the worker's discard row, so every store is a
// whole vector.
template<typename T>
bool ToNCS(ExecutionContext& ctx, T* dst, const T* src, int N, int S, int C, int threads) {
    constexpr int B = 16 / int(sizeof(T));
    const int Cb = CeilDiv(C, B);
    const int Sp = (S + 4 * B - 1) / (4 * B) * (4 * B);
    const size_t discardElems = size_t(threads) * size_t(Sp);
    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    alignas(64) uint8_t local[4096];
    const size_t bytes = discardElems * sizeof(T);
    const bool onStack = discardElems <= 1024;
    void* discard = onStack ? static_cast<void*>(local) : scratch.Allocate(bytes, scratch.GetDefaultAlignment());
    if (discard == nullptr) return false;
    const int P = BlocksPerItem(Cb, N, threads);
    ForEachImageAndStart(threads, N, Cb, P, [&](int n, int b0) {
        const int tid = *KvParallel::impl::ParallelThreadID();
        T* own = static_cast<T*>(discard) + ptrdiff_t(std::max(tid, 0)) * Sp;
        const int bEnd = std::min(b0 + P, Cb);
        for (int b = b0; b < bEnd; ++b) {
            const int real = std::min(C - b * B, B);
            const T* block = src + (ptrdiff_t(n) * Cb + b) * S * B;
            T* planes[B];
            for (int k = 0; k < B; ++k) planes[k] = k < real ? dst + (ptrdiff_t(n) * C + b * B + k) * S : own;
            int s = 0;
            for (; s + B <= S; s += B) {
                const T* in[B];
                T* out[B];
                for (int i = 0; i < B; ++i) {
                    in[i] = block + ptrdiff_t(s + i) * B;
                    out[i] = planes[i] + s;
                }
                __builtin_prefetch(block + ptrdiff_t(s + 4 * B) * B, 0, 0);
                Block<T>::Transpose(in, out);
            }
            for (; s < S; ++s)
                for (int k = 0; k < real; ++k) planes[k][s] = block[ptrdiff_t(s) * B + k];
        }
    });
    if (!onStack) scratch.Deallocate(discard, bytes, scratch.GetDefaultAlignment());
    return true;
}

// NCScB from NCS: B planes through one register transpose into B positions
// of a block; lanes past C read a shared row of zeros.
template<typename T>
bool FromNCS(ExecutionContext& ctx, T* dst, const T* src, int N, int S, int C, int threads) {
    constexpr int B = 16 / int(sizeof(T));
    const int Cb = CeilDiv(C, B);
    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    const size_t zeroBytes = size_t(S) * sizeof(T);
    const T* zeros = static_cast<const T*>(scratch.AllocateZeros(zeroBytes, scratch.GetDefaultAlignment()));
    if (zeros == nullptr) return false;
    const int P = BlocksPerItem(Cb, N, threads);
    ForEachImageAndStart(threads, N, Cb, P, [&](int n, int b0) {
        const int bEnd = std::min(b0 + P, Cb);
        for (int b = b0; b < bEnd; ++b) {
            const int real = std::min(C - b * B, B);
            T* block = dst + (ptrdiff_t(n) * Cb + b) * S * B;
            const T* planes[B];
            for (int k = 0; k < B; ++k) planes[k] = k < real ? src + (ptrdiff_t(n) * C + b * B + k) * S : zeros;
            int s = 0;
            for (; s + B <= S; s += B) {
                const T* in[B];
                T* out[B];
                for (int i = 0; i < B; ++i) {
                    in[i] = planes[i] + s;
                    out[i] = block + ptrdiff_t(s + i) * B;
                    __builtin_prefetch(planes[i] + s + 4 * B, 0, 0);
                }
                Block<T>::Transpose(in, out);
            }
            for (; s < S; ++s)
                for (int k = 0; k < B; ++k) block[ptrdiff_t(s) * B + k] = planes[k][s];
        }
    });
    scratch.DeallocateZeros(zeros, zeroBytes, scratch.GetDefaultAlignment());
    return true;
}

enum class Method { ToNSC, FromNSC, ToNCS, FromNCS, NSCFromNCS, NCSFromNSC, Unsupported };

inline Method Choose(EArmCNNLayoutKind dstLayout, EArmCNNLayoutKind srcLayout) {
    if (dstLayout == ArmCNNLayoutKindNSC && srcLayout == ArmCNNLayoutKindNCS) return Method::NSCFromNCS;
    if (dstLayout == ArmCNNLayoutKindNCS && srcLayout == ArmCNNLayoutKindNSC) return Method::NCSFromNSC;
    if (dstLayout == ArmCNNLayoutKindNSC && srcLayout == ArmCNNLayoutKindNCScB) return Method::ToNSC;
    if (dstLayout == ArmCNNLayoutKindNCScB && srcLayout == ArmCNNLayoutKindNSC) return Method::FromNSC;
    if (dstLayout == ArmCNNLayoutKindNCS && srcLayout == ArmCNNLayoutKindNCScB) return Method::ToNCS;
    if (dstLayout == ArmCNNLayoutKindNCScB && srcLayout == ArmCNNLayoutKindNCS) return Method::FromNCS;
    return Method::Unsupported;
}

// The 2- and 4-byte relayouts (T = uint16_t, uint32_t); false when the
// scratch memory cannot be had.
template<typename T>
bool ReLayout2D(ExecutionContext& ctx, void* dst, EArmCNNLayoutKind dstLayout, const void* src,
                EArmCNNLayoutKind srcLayout, int N, int S, int C, int threads) {
    constexpr int e = int(sizeof(T));
    const Method method = Choose(dstLayout, srcLayout);
    if (method == Method::Unsupported) KV_CHECK(false);
    // Nothing to move; the loops below would also get a step of 0.
    if (N <= 0 || S <= 0 || C <= 0) return true;
    T* to = static_cast<T*>(dst);
    const T* from = static_cast<const T*>(src);
    switch (method) {
    case Method::NSCFromNCS:
        TransposeImages(ctx, {C, S, S * e, C * e, Offset(S, C) * e, Offset(S, C) * e}, src, dst, e, N, S, C, threads);
        break;
    case Method::NCSFromNSC:
        TransposeImages(ctx, {S, C, C * e, S * e, Offset(S, C) * e, Offset(S, C) * e}, src, dst, e, N, S, C, threads);
        break;
    case Method::ToNSC: ToNSC(to, from, N, S, C, MemoryBoundThreads(N, S, C, e, threads)); break;
    case Method::FromNSC: FromNSC(to, from, N, S, C, MemoryBoundThreads(N, S, C, e, threads)); break;
    case Method::ToNCS: return ToNCS(ctx, to, from, N, S, C, MemoryBoundThreads(N, S, C, e, threads));
    case Method::FromNCS: return FromNCS(ctx, to, from, N, S, C, MemoryBoundThreads(N, S, C, e, threads));
    default: break;
    }
    return true;
}

} // namespace blocked

namespace s16 {
bool ReLayout2D(ExecutionContext& ctx, void* dst, EArmCNNLayoutKind dstLayout, const void* src,
                EArmCNNLayoutKind srcLayout, int N, int S, int C, int threads) {
    return blocked::ReLayout2D<uint16_t>(ctx, dst, dstLayout, src, srcLayout, N, S, C, threads);
}
} // namespace s16

namespace s32 {
bool ReLayout2D(ExecutionContext& ctx, void* dst, EArmCNNLayoutKind dstLayout, const void* src,
                EArmCNNLayoutKind srcLayout, int N, int S, int C, int threads) {
    return blocked::ReLayout2D<uint32_t>(ctx, dst, dstLayout, src, srcLayout, N, S, C, threads);
}
} // namespace s32

namespace {

// Elements of a whole buffer in `layout`, padding included.
size_t StoredElements(EArmCNNLayoutKind layout, int N, int S, int C, int e) {
    const size_t n = size_t(std::max(N, 0)), s = size_t(std::max(S, 0)), c = size_t(std::max(C, 0));
    if (layout == ArmCNNLayoutKindNSCc4) return n * s * ((c + 3) / 4 * 4);
    if (layout == ArmCNNLayoutKindNCScB) {
        const size_t B = size_t(std::max(16 / std::max(e, 1), 1));
        return n * s * ((c + B - 1) / B * B);
    }
    return n * s * c;
}

} // namespace

bool ArmCNNReLayout2D(ExecutionContext& ctx, void* dst, EArmCNNLayoutKind dstLayout, const void* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, int elemSize, int threads) {
    if (dstLayout == srcLayout) {
        const size_t bytes = StoredElements(dstLayout, N, S, C, elemSize) * size_t(std::max(elemSize, 0));
        if (bytes > 0) std::memcpy(dst, src, bytes);
        return true;
    }
    switch (elemSize) {
    case 4: return s32::ReLayout2D(ctx, dst, dstLayout, src, srcLayout, N, S, C, threads);
    case 2: return s16::ReLayout2D(ctx, dst, dstLayout, src, srcLayout, N, S, C, threads);
    case 1: s8::ReLayout2D(ctx, dst, dstLayout, src, srcLayout, N, S, C, threads); return true;
    default: KV_CHECK(false);
    }
    return false;
}

} // namespace uarm
} // namespace kova
