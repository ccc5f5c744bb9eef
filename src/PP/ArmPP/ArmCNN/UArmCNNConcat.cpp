// Concat: the unit interleave of two or three inputs and the generic row copy.

#include "PP/ArmPP/ArmCNN/UArmCNNConcat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {

namespace {

// Output unit N·i + k = unit i of input k. 16-byte vectors per input and one
// structure store per step, then single units.
template<int N>
void InterleaveBytes(const uint8_t* const* in, uint8_t* out, int outer) {
    // Example with N = 3 and outer = 20: the vector step for i = 0 writes out[0..47], and the tail
    // for i = 16..19 writes out[48..59].
    int i = 0;
    for (; i + 16 <= outer; i += 16) {
        // N is a template constant, so only one branch is kept. Every N other than 2 takes the
        // three-input branch, and Invoke's static_assert limits N to 2 or 3.
        if (N == 2) {
            uint8x16x2_t v;
            v.val[0] = vld1q_u8(in[0] + i);
            v.val[1] = vld1q_u8(in[1] + i);
            // The structure store places lane j of each register side by side, so out[2i+2j] =
            // in[0][i+j] and out[2i+2j+1] = in[1][i+j].
            vst2q_u8(out + 2 * i, v);
        } else {
            uint8x16x3_t v;
            v.val[0] = vld1q_u8(in[0] + i);
            v.val[1] = vld1q_u8(in[1] + i);
            v.val[2] = vld1q_u8(in[2] + i);
            vst3q_u8(out + 3 * i, v);
        }
    }
    // The tail covers the fewer than 16 units left after the vector steps, or every unit when
    // outer < 16.
    for (; i < outer; ++i)
        for (int k = 0; k < N; ++k) out[N * i + k] = in[k][i];
}

// This is the same interleave on 16-bit units, eight lanes per vector. With outer = 10 there is
// one vector step and two scalar units.
template<int N>
void InterleaveHalves(const uint16_t* const* in, uint16_t* out, int outer) {
    int i = 0;
    for (; i + 8 <= outer; i += 8) {
        if (N == 2) {
            uint16x8x2_t v;
            v.val[0] = vld1q_u16(in[0] + i);
            v.val[1] = vld1q_u16(in[1] + i);
            vst2q_u16(out + 2 * i, v);
        } else {
            uint16x8x3_t v;
            v.val[0] = vld1q_u16(in[0] + i);
            v.val[1] = vld1q_u16(in[1] + i);
            v.val[2] = vld1q_u16(in[2] + i);
            vst3q_u16(out + 3 * i, v);
        }
    }
    for (; i < outer; ++i)
        for (int k = 0; k < N; ++k) out[N * i + k] = in[k][i];
}

// This is the same interleave on 32-bit units, four lanes per vector. With outer = 6 there is one
// vector step and two scalar units.
template<int N>
void InterleaveWords(const uint32_t* const* in, uint32_t* out, int outer) {
    int i = 0;
    for (; i + 4 <= outer; i += 4) {
        if (N == 2) {
            uint32x4x2_t v;
            v.val[0] = vld1q_u32(in[0] + i);
            v.val[1] = vld1q_u32(in[1] + i);
            vst2q_u32(out + 2 * i, v);
        } else {
            uint32x4x3_t v;
            v.val[0] = vld1q_u32(in[0] + i);
            v.val[1] = vld1q_u32(in[1] + i);
            v.val[2] = vld1q_u32(in[2] + i);
            vst3q_u32(out + 3 * i, v);
        }
    }
    for (; i < outer; ++i)
        for (int k = 0; k < N; ++k) out[N * i + k] = in[k][i];
}

template<int N>
void InterleaveDoubleWords(const uint64_t* const* in, uint64_t* out, int outer) {
    // Two 8-byte units per 16-byte vector: the structure store equals
    // placing the units one after another.
    for (int i = 0; i < outer; ++i)
        for (int k = 0; k < N; ++k) out[N * i + k] = in[k][i];
}

// Copies sizeof(T) bytes through a T temporary. Using memcpy keeps this valid for any alignment of
// src and dst, which sit at arbitrary byte offsets inside rows.
template<typename T>
inline void CopyUnit(uint8_t* dst, const uint8_t* src) {
    T v;
    std::memcpy(&v, src, sizeof(T));
    std::memcpy(dst, &v, sizeof(T));
}

// Rows [r0, r1) of the generic copy, output starting at row r0.
void CopyRows(int r0, int r1, int count, const int* nonEmpty, const int* slices, const void** inputs, uint8_t* out) {
    // Each input's row r is exactly its slice, so it starts at byte r * slice. The output pointer
    // only advances, which is why the caller must pass it at row r0. Example with slices 4 and 12:
    // output row r takes bytes 4r..4r+3 of the first input, then 12r..12r+11 of the second.
    for (int r = r0; r < r1; ++r) {
        for (int e = 0; e < count; ++e) {
            const int i = nonEmpty[e];
            const int slice = slices[e];
            // The 64-bit product keeps r * slice from overflowing int for large tensors.
            const uint8_t* src = static_cast<const uint8_t*>(inputs[i]) + static_cast<int64_t>(r) * slice;
            // Slices of 1, 2, 4 or 8 bytes are copied as one unit; any other width goes through
            // memcpy.
            switch (slice) {
            case 1: *out = *src; break;
            case 2: CopyUnit<uint16_t>(out, src); break;
            case 4: CopyUnit<uint32_t>(out, src); break;
            case 8: CopyUnit<uint64_t>(out, src); break;
            default: std::memcpy(out, src, static_cast<size_t>(slice)); break;
            }
            out += slice;
        }
    }
}

// Up to this many inputs, the slice and index lists fit in a stack array of twice this many ints.
// More inputs take workspace memory.
constexpr int kFixedInputs = 8;

} // namespace

// The result equals 1 + 1048575 / rowBytes. For rowBytes = 1000 it is 1049 rows, about 1 MiB; any
// rowBytes above 1048575 gives one row. The only caller in this file calls it only when rowBytes >
// 0.
int ArmCNNConcatChunkRows(long long rowBytes) {
    return static_cast<int>((rowBytes + 1048575) / rowBytes);
}

template<int InputCount>
bool ImplArmCNNConcat<InputCount>::Invoke(ExecutionContext& context, int inputCount, const int* axisSizes, int outer,
                                          int inner, const void** inputs, void* output, int elemBytes, int threads) {
    static_assert(InputCount == 2 || InputCount == 3, "interleave of two or three inputs");
    // Unit is the bytes each input contributes per row when its axis size is 1. For example, inner
    // = 2 with 2-byte elements gives unit 4, which selects the 32-bit interleave.
    const int64_t unit = static_cast<int64_t>(inner) * elemBytes;
    bool allOne = true;
    for (int i = 0; i < InputCount; ++i) allOne = allOne && axisSizes[i] == 1;
    // The fast path needs every axis size to be 1 and a unit of 1, 2, 4 or 8 bytes. A unit of 3,
    // such as inner = 3 with 1-byte elements, goes to the row copy. The fast path ignores threads
    // and runs on the calling thread.
    if (!allOne || !(unit == 1 || unit == 2 || unit == 4 || unit == 8)) {
        return any::ImplArmCNNConcatKernel_Generic::Invoke(context, inputCount, axisSizes, outer, inner, inputs, output,
                                                           elemBytes, threads);
    }
    // With no rows there is nothing to write. This check comes after the fallback, which handles
    // empty row counts itself.
    if (outer <= 0) return true;
    switch (unit) {
    case 1: {
        const uint8_t* in[InputCount];
        for (int i = 0; i < InputCount; ++i) in[i] = static_cast<const uint8_t*>(inputs[i]);
        InterleaveBytes<InputCount>(in, static_cast<uint8_t*>(output), outer);
        break;
    }
    case 2: {
        const uint16_t* in[InputCount];
        for (int i = 0; i < InputCount; ++i) in[i] = static_cast<const uint16_t*>(inputs[i]);
        InterleaveHalves<InputCount>(in, static_cast<uint16_t*>(output), outer);
        break;
    }
    case 4: {
        const uint32_t* in[InputCount];
        for (int i = 0; i < InputCount; ++i) in[i] = static_cast<const uint32_t*>(inputs[i]);
        InterleaveWords<InputCount>(in, static_cast<uint32_t*>(output), outer);
        break;
    }
    // After the check above, only an 8-byte unit reaches this case.
    default: {
        const uint64_t* in[InputCount];
        for (int i = 0; i < InputCount; ++i) in[i] = static_cast<const uint64_t*>(inputs[i]);
        InterleaveDoubleWords<InputCount>(in, static_cast<uint64_t*>(output), outer);
        break;
    }
    }
    return true;
}

template struct ImplArmCNNConcat<2>;
template struct ImplArmCNNConcat<3>;

namespace any {

bool ImplArmCNNConcatKernel_Generic::Invoke(ExecutionContext& context, int inputCount, const int* axisSizes, int outer,
                                            int inner, const void** inputs, void* output, int elemBytes, int threads) {
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    // slices and nonEmpty share one buffer: the first half holds the byte widths of the non-empty
    // inputs, and the second half holds their input indices.
    int fixed[2 * kFixedInputs];
    int* slices = fixed;
    const size_t scratchBytes = sizeof(int) * 2 * static_cast<size_t>(std::max(inputCount, 0));
    const size_t alignment = allocator.GetDefaultAlignment();
    const bool fromAllocator = inputCount > kFixedInputs;
    if (fromAllocator) slices = static_cast<int*>(allocator.Allocate(scratchBytes, alignment));
    // When the workspace cannot supply the scratch, the call returns false and nothing is written.
    if (slices == nullptr) return false;
    // The max guard makes a negative inputCount act as zero inputs, both for the offset here and
    // for the scratch size.
    int* nonEmpty = slices + std::max(inputCount, 0);

    int count = 0;
    int64_t rowBytes = 0;
    for (int i = 0; i < inputCount; ++i) {
        const int64_t slice = static_cast<int64_t>(inner) * elemBytes * axisSizes[i];
        // Inputs whose slice has no bytes are left out of both lists, so their addresses are never
        // read.
        if (slice >= 1) {
            slices[count] = static_cast<int>(slice);
            nonEmpty[count] = i;
            ++count;
            rowBytes += slice;
        }
    }
    uint8_t* out = static_cast<uint8_t*>(output);
    // This skips all copying when every slice is empty or there are no rows. It also guarantees
    // rowBytes > 0 for ArmCNNConcatChunkRows.
    if (rowBytes > 0 && outer > 0) {
        if (threads == 1) {
            CopyRows(0, outer, count, nonEmpty, slices, inputs, out);
        } else {
            const int chunk = ArmCNNConcatChunkRows(rowBytes);
            // Each call copies the rows from r0 up to chunk rows later, clamped to outer, starting
            // at output byte r0 * rowBytes. Example: outer = 5000 and rowBytes = 1000 give chunk =
            // 1049, and the last chunk holds 804 rows.
            KvParallel::ParallelFor(threads, KvParallel::ESchedulingKind(1), 1, 0, outer, chunk, [&](int r0) {
                CopyRows(r0, std::min(r0 + chunk, outer), count, nonEmpty, slices, inputs, out + r0 * rowBytes);
            });
        }
    }
    // Only scratch taken from the workspace is returned, with the same size and alignment it was
    // allocated with.
    if (fromAllocator) allocator.Deallocate(slices, scratchBytes, alignment);
    return true;
}

} // namespace any

// Two or three inputs try the interleave first, which falls back to the row copy by itself. Every
// other count goes straight to the row copy, the only path that uses threads.
bool ArmCNNConcat(ExecutionContext& context, int inputCount, const int* axisSizes, int outer, int inner,
                  const void** inputs, void* output, int elemBytes, int threads) {
    switch (inputCount) {
    case 2:
        return ImplArmCNNConcat<2>::Invoke(context, inputCount, axisSizes, outer, inner, inputs, output, elemBytes,
                                           threads);
    case 3:
        return ImplArmCNNConcat<3>::Invoke(context, inputCount, axisSizes, outer, inner, inputs, output, elemBytes,
                                           threads);
    default:
        return any::ImplArmCNNConcatKernel_Generic::Invoke(context, inputCount, axisSizes, outer, inner, inputs, output,
                                                           elemBytes, threads);
    }
}

} // namespace uarm
} // namespace kova
