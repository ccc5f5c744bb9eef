// int8 channel shuffle on rows padded to 4 bytes: two and three groups
// interleave eight bytes per group with structure stores, other counts move
// byte by byte. The padding bytes of an output row are never written.

#include <algorithm>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ShuffleCh.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNShuffleCh_NSCc4 {
public:
    using Row = void (*)(int K, int G, const uint8_t* in, uint8_t* out);

    bool Initialize(CreationContext& ctx, int N, int S, int C, int G) {
        mThreadCount = any::ShuffleChThreadCount(ctx, N, S, C, 1);
        mGroups = G;
        mRoutine = G == 2 ? &ExecuteImpl_g2 : G == 3 ? &ExecuteImpl_g3 : &ExecuteImpl;
        return true;
    }

    bool Execute(int N, int S, int C, signed char* dst, const signed char* src) const {
        if (N <= 0 || S <= 0 || C <= 0) return true;
        const int G = mGroups, K = C / G, Cp = (C + 3) / 4 * 4;
        const int rows = N * S;
        const auto* in = reinterpret_cast<const uint8_t*>(src);
        auto* out = reinterpret_cast<uint8_t*>(dst);
        const Row routine = mRoutine;
        if (mThreadCount == 1 && routine != &ExecuteImpl) {
            for (int r = 0; r < rows; ++r) routine(K, G, in + ptrdiff_t(r) * Cp, out + ptrdiff_t(r) * Cp);
            return true;
        }
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 1, 0, rows, 1,
                                [&](int r) { routine(K, G, in + ptrdiff_t(r) * Cp, out + ptrdiff_t(r) * Cp); });
        return true;
    }

    // Output bytes 2j, 2j + 1 from input j and K + j.
    static void ExecuteImpl_g2(int K, int, const uint8_t* in, uint8_t* out) {
        // Sixteen channels of each group through two zips (the same bytes as
        // two interleaving stores of eight, with half the loads); the last
        // step is moved back to end at K, rewriting a few bytes with the
        // same values rather than finishing byte by byte.
        if (K >= 16) {
            const auto step = [&](int j) {
                const uint8x16_t a = vld1q_u8(in + j), b = vld1q_u8(in + K + j);
                vst1q_u8(out + 2 * j, vzip1q_u8(a, b));
                vst1q_u8(out + 2 * j + 16, vzip2q_u8(a, b));
            };
            int j = 0;
            for (; j + 16 <= K; j += 16) step(j);
            if (j < K) step(K - 16);
            return;
        }
        int j = 0;
        // Eight: one zip in a 128-bit register (the 64-bit interleaving
        // store is a lane loop in the host's NEON header), the last eight
        // likewise moved back.
        if (K >= 8) {
            const auto step = [&](int at) {
                const uint8x8_t a = vld1_u8(in + at), b = vld1_u8(in + K + at);
                vst1q_u8(out + 2 * at, vzip1q_u8(vcombine_u8(a, a), vcombine_u8(b, b)));
            };
            step(0);
            if (K > 8) step(K - 8);
            return;
        }
        for (; j < K; ++j) {
            out[2 * j] = in[j];
            out[2 * j + 1] = in[K + j];
        }
    }

    // Output byte 3j + g from input g·K + j.
    static void ExecuteImpl_g3(int K, int, const uint8_t* in, uint8_t* out) {
        int j = 0;
        for (; j + 16 <= K; j += 16) {
            uint8x16x3_t v;
            v.val[0] = vld1q_u8(in + j);
            v.val[1] = vld1q_u8(in + K + j);
            v.val[2] = vld1q_u8(in + 2 * K + j);
            vst3q_u8(out + 3 * j, v);
        }
        for (; j + 8 <= K; j += 8) {
            uint8x8x3_t v;
            v.val[0] = vld1_u8(in + j);
            v.val[1] = vld1_u8(in + K + j);
            v.val[2] = vld1_u8(in + 2 * K + j);
            vst3_u8(out + 3 * j, v);
        }
        for (; j < K; ++j)
            for (int g = 0; g < 3; ++g) out[3 * j + g] = in[g * K + j];
    }

    static void ExecuteImpl(int K, int G, const uint8_t* in, uint8_t* out) {
        for (int j = 0; j < K; ++j)
            for (int g = 0; g < G; ++g) out[j * G + g] = in[g * K + j];
    }

private:
    int mThreadCount = 1;
    int mGroups = 1;
    Row mRoutine = nullptr;
};

} // namespace s8

ArmCNNShuffleCh<signed char, 2>::ArmCNNShuffleCh() = default;
ArmCNNShuffleCh<signed char, 2>::~ArmCNNShuffleCh() = default;

bool ArmCNNShuffleCh<signed char, 2>::Create(CreationContext& ctx, int N, int S, int C, int G) {
    mpImpl.Reset(new s8::ImplArmCNNShuffleCh_NSCc4());
    if (!mpImpl->Initialize(ctx, N, S, C, G)) mpImpl.Reset();
    return true;
}

bool ArmCNNShuffleCh<signed char, 2>::Execute(ExecutionContext& /*ctx*/, int N, int S, int C, signed char* dst,
                                              const signed char* src) const {
    return mpImpl->Execute(N, S, C, dst, src);
}

void ArmCNNShuffleCh<signed char, 2>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNShuffleCh<signed char, 2>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

} // namespace uarm
} // namespace kova
