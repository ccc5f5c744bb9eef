#pragma once

// What the fp32 GRU and LSTM layers share when they are created (the
// activation kinds and constants, the packed weights) and when a run starts
// (the state buffers). G below is the gate rows of one direction: 3H for the
// GRU, 4H for the LSTM.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Foundation/KvLogging.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_h.h"

namespace kova {
namespace uarm {
namespace fp32 {

// The `count` activation kinds of a cell into `kinds`; false, logged under
// `cell`'s name, for a kind without recurrent kernels. Checked before
// anything else is built: such a kind must not leave a null table entry
// behind a created primitive.
inline bool ImplArmRNNAcceptKinds(const char* cell, const int* activationKinds, int count, std::vector<int>& kinds) {
    kinds.assign(activationKinds, activationKinds + count);
    for (int kind : kinds) {
        ArmRNNActivationScalarFn scalar;
        ArmRNNActivationNeonFn neon;
        if (!ArmRNNActivationKernelsOf(kind, scalar, neon)) {
            KV_LOGE << cell << ": activation kind " << kind << " has no recurrent kernel";
            return false;
        }
    }
    return true;
}

// The kernel tables of `kinds`; false for a kind without kernels.
inline bool ImplArmRNNFillActivationTables(const std::vector<int>& kinds, std::vector<ArmRNNActivationScalarFn>& scalar,
                                           std::vector<ArmRNNActivationNeonFn>& neon) {
    scalar.assign(kinds.size(), nullptr);
    neon.assign(kinds.size(), nullptr);
    for (size_t s = 0; s < kinds.size(); ++s)
        if (!ArmRNNActivationKernelsOf(kinds[s], scalar[s], neon[s])) return false;
    return true;
}

// The `count` alphas and betas, and each broadcast to a NEON register.
inline void ImplArmRNNSetConstants(const float* alphas, const float* betas, int count, std::vector<float>& a,
                                   std::vector<float>& b, std::vector<float32x4_t>& aVecs,
                                   std::vector<float32x4_t>& bVecs) {
    a.assign(alphas, alphas + count);
    b.assign(betas, betas + count);
    aVecs.clear();
    bVecs.clear();
    for (int s = 0; s < count; ++s) {
        aVecs.push_back(vdupq_n_f32(a[s]));
        bVecs.push_back(vdupq_n_f32(b[s]));
    }
}

// W as (D G) x I -> I rows of D G; R block d as G x H -> H rows of G: the
// right-hand sides of the input projection and of each direction's
// recurrence product.
inline void ImplArmRNNPackWeights(const float* W, const float* R, int D, int G, int H, int I, FloatVector& packedW,
                                  FloatVector& packedR) {
    packedW.assign(size_t(I) * D * G, 0.f);
    for (int r = 0; r < D * G; ++r)
        for (int i = 0; i < I; ++i) packedW[size_t(i) * D * G + r] = W[size_t(r) * I + i];
    packedR.assign(size_t(D) * H * G, 0.f);
    for (int d = 0; d < D; ++d) {
        const float* Rd = R + size_t(d) * G * H;
        float* block = packedR.data() + size_t(d) * H * G;
        for (int r = 0; r < G; ++r)
            for (int j = 0; j < H; ++j) block[size_t(j) * G + r] = Rd[size_t(r) * H + j];
    }
}

// A state buffer of `count` values: `initial`, or zeros without it.
inline void ImplArmRNNStartState(float* state, const float* initial, int64_t count) {
    if (initial != nullptr)
        std::copy(initial, initial + count, state);
    else
        std::fill(state, state + count, 0.f);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
