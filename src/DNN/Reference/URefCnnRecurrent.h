#pragma once

// What the reference LSTM, GRU and simple RNN share: the driver that checks
// the tensors and sets up the state buffers, and the single-direction pass
// with its two kinds of matrix product.
//
// Layouts (dense, row-major; D directions, G gate blocks, H hidden size):
//   X [T, N, I], Y [T, D, N, H], Y_h / Y_c / initial_h / initial_c [D, N, H],
//   Wx [D, G*H, I], Wh [D, G*H, H], sequence lengths: N signed 32-bit values.
// A pass walks the sequence once. Its direction slot s selects the halves of
// every tensor; its reverse flag r selects the activation records (so a
// Backward layer, slot 0, reads the records of index 1).

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnCommon.h"
#include "DNN/Reference/URefCnnLoadTensor.h"
#include "Foundation/KvFloatOps.h"
#include "Foundation/KvStorageManager.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kova {
namespace uref {

enum ERnnDirection : int {
    RnnDirectionForward = 0,
    RnnDirectionBackward = 1,
    RnnDirectionBidirectional = 2, // any other value runs as Forward
};

// The clip rule: with clipping on, a value not >= -limit (NaN included)
// becomes -limit and a value above limit becomes limit. Applied to the value
// entering an activation only; what is stored stays unclipped.
template<typename E>
struct RnnClip {
    bool enabled = false;
    E limit = E(0);

    E operator()(E v) const {
        if (!enabled) return v;
        if (!(v >= -limit)) return -limit;
        if (v > limit) return limit;
        return v;
    }
};

// The default activation records: the logistic function for the gates, tanh
// (constants 1 and 1) for candidates and outputs.
inline constexpr dnn::DnnOpActivationParams kRecurrentSigmoid{dnn::ActivationKindSigmoid, 0.f, 0.f};
inline constexpr dnn::DnnOpActivationParams kRecurrentTanh{dnn::ActivationKindTanh, 1.f, 1.f};

// Activation of a (clipped) value, evaluated in single precision.
template<typename E>
inline float ActivateF(const dnn::DnnOpActivationParams& record, E v) {
    return record.ApplyActivation(static_cast<float>(v), 0.f);
}
template<typename E>
inline E Activate(const dnn::DnnOpActivationParams& record, E v) {
    return static_cast<E>(ActivateF(record, v));
}

// What the layers tell the driver about themselves.
struct RecurrentShape {
    int gates = 1;       // G
    int biasPerSlot = 1; // bias values per direction, in units of H
    int hiddenSize = 0;  // H
    int direction = 0;
    bool hasBias = false;
    bool hasSequenceLens = false;
    bool hasInitialH = false;
    bool hasInitialC = false;
    bool hasCell = false; // LSTM: Y_c and initial_c take part
    bool hasPeephole = false;
    bool hasClip = false;
    float clip = 0.f;
    int workValues = 0; // scratch values a cell needs per pass, beyond the step rows
};

struct RecurrentTensors {
    CPUTensor* pY = nullptr;
    CPUTensor* pYh = nullptr;
    CPUTensor* pYc = nullptr;
    const CPUTensor* pX = nullptr;
    const CPUTensor* pB = nullptr;
    const CPUTensor* pSequenceLens = nullptr;
    const CPUTensor* pInitialH = nullptr;
    const CPUTensor* pInitialC = nullptr;
    const CPUTensor* pWx = nullptr;
    const CPUTensor* pWh = nullptr;
    const CPUTensor* pWp = nullptr;
};

// Steps shared by the three layers' drivers. Prepare checks the tensors in
// the documented order, points the state buffers at Y_h / Y_c or at scratch,
// fills them with the initial states (or zeros) and reads the sequence
// lengths. The scratch state buffers go back to the pool when the setup is
// destroyed.
template<typename E>
class RecurrentSetup {
public:
    bool Prepare(const RecurrentTensors& tensors, const RecurrentShape& shape,
                 StorageManager<DeviceKindCPU>& storageManager);

    int T = 0, N = 0, I = 0, D = 1, H = 0;
    const E* pX = nullptr;
    const E* pWx = nullptr;
    const E* pWh = nullptr;
    const E* pWp = nullptr;
    const E* pBias = nullptr; // null without bias
    E* pY = nullptr;
    E* pH = nullptr;
    E* pC = nullptr;
    std::vector<int> lengths;

private:
    StorageManager<DeviceKindCPU>::ScopedBuffer mHiddenScratch;
    StorageManager<DeviceKindCPU>::ScopedBuffer mCellScratch;
};

// One pass over the sequence, common to the three cells. The scratch holds
// T*N projection rows of G*H values (bias + x_t Wx^T for every position and
// batch row, one matrix product for the whole sequence), N step rows (the
// recurrent product of all rows, one matrix product per step) and `extra`
// work values. Cell supplies StepProduct(step, hidden) and
// Row(b, step row, projection row, hidden row, Y row, work).
struct RecurrentPassSizes {
    int T, N, I, D, H, G;
    int extra; // work values after the step rows
};

template<typename E, typename Cell>
bool RunRecurrentPass(const RecurrentPassSizes& sz, const E* pX, const E* pWxSlot, const E* pBiasSlot, E* pYSlot,
                      E* pHSlot, const std::vector<int>& lengths, bool reverse, Cell& cell,
                      StorageManager<DeviceKindCPU>& storageManager) {
    const int T = sz.T, N = sz.N, H = sz.H, GH = sz.G * sz.H;
    if (N < 1 || static_cast<int>(lengths.size()) != N) return false;

    const size_t projCount = size_t(T) * N * GH;
    const size_t count = projCount + size_t(N) * GH + size_t(sz.extra);
    auto scratch = storageManager.AcquireBuffer({count * sizeof(E), 64});
    E* pProj = scratch.template DataAs<E>();
    if (pProj == nullptr) return false;
    E* pStep = pProj + projCount;
    E* pWork = pStep + size_t(N) * GH;

    if (pBiasSlot != nullptr) {
        for (size_t row = 0; row < size_t(T) * N; ++row)
            for (int k = 0; k < GH; ++k) pProj[row * GH + k] = pBiasSlot[k];
    } else {
        for (size_t e = 0; e < count; ++e) pProj[e] = E(0);
    }
    if (!blas::CpuGemm<E>(false, true, T * N, GH, sz.I, E(1), pX, sz.I, pWxSlot, sz.I, E(1), pProj, GH)) return false;

    const size_t positionStride = size_t(sz.D) * N * H; // one position block of Y
    for (int i = 0; i < T; ++i) {
        if (!cell.StepProduct(pStep, pHSlot)) return false;
        for (int b = 0; b < N; ++b) {
            const int L = lengths[b];
            if (L > T) return false;
            if (i >= L) {
                E* pYRow = pYSlot + i * positionStride + size_t(b) * H;
                for (int k = 0; k < H; ++k) pYRow[k] = E(0);
                continue;
            }
            const int t = reverse ? L - 1 - i : i;
            if (!cell.Row(b, pStep + size_t(b) * GH, pProj + (size_t(t) * N + b) * GH, pHSlot + size_t(b) * H,
                          pYSlot + t * positionStride + size_t(b) * H, pWork))
                return false;
        }
    }
    return true;
}

// The shape fields every layer's parameters carry.
template<typename Params>
RecurrentShape CommonRecurrentShape(const Params& params, int gates, int biasPerSlot) {
    RecurrentShape shape;
    shape.gates = gates;
    shape.biasPerSlot = biasPerSlot;
    shape.hiddenSize = params.hiddenSize;
    shape.direction = params.direction;
    shape.hasBias = params.hasBias;
    shape.hasSequenceLens = params.hasSequenceLens;
    shape.hasInitialH = params.hasInitialH;
    shape.hasClip = params.hasClip;
    shape.clip = params.clip;
    return shape;
}

// What every cell takes from the driver for one pass: the sizes, its
// direction slot of Wh ([G*H, H]) and the clip rule.
template<typename E>
struct RecurrentCellBase {
    int N = 0, H = 0;
    const E* pWh = nullptr;
    RnnClip<E> clip;
};

// Checks and sets up the layer, then runs the sequence once, or twice for a
// bidirectional layer (forward in slot 0, then reverse in slot 1). For each
// pass the driver fills the cell's RecurrentCellBase part and points the pass
// at its slot of Wx, B, Y and the hidden state; configure(cell, setup, slot,
// r) sets the rest of the cell for that slot and for the activation records
// of reverse flag r.
template<typename E, typename Cell, typename Configure>
bool RunRecurrentLayer(const RecurrentTensors& tensors, const RecurrentShape& shape,
                       StorageManager<DeviceKindCPU>& storageManager, Configure configure) {
    RecurrentSetup<E> s;
    if (!s.Prepare(tensors, shape, storageManager)) return false;
    const int G = shape.gates, H = s.H, N = s.N;
    auto pass = [&](bool reverse) {
        const int slot = s.D > 1 && reverse ? 1 : 0;
        Cell cell;
        cell.N = N;
        cell.H = H;
        cell.pWh = s.pWh + size_t(slot) * G * H * H;
        cell.clip.enabled = shape.hasClip;
        cell.clip.limit = static_cast<E>(shape.clip);
        configure(cell, s, slot, reverse ? 1 : 0);
        const RecurrentPassSizes sizes{s.T, N, s.I, s.D, H, G, shape.workValues};
        const E* pBiasSlot = s.pBias != nullptr ? s.pBias + size_t(slot) * shape.biasPerSlot * H : nullptr;
        return RunRecurrentPass<E>(sizes, s.pX, s.pWx + size_t(slot) * G * H * s.I, pBiasSlot,
                                   s.pY + size_t(slot) * N * H, s.pH + size_t(slot) * N * H, s.lengths, reverse, cell,
                                   storageManager);
    };
    if (!pass(shape.direction == RnnDirectionBackward)) return false;
    return shape.direction != RnnDirectionBidirectional || pass(true);
}

// Parameters and the two weight tensors every recurrent layer holds.
template<typename T, typename Params>
class RefCnnRecurrentWeights {
public:
    RefCnnRecurrentWeights() = default;
    ~RefCnnRecurrentWeights() { Destroy(); }

    // Takes Wx and Wh, sharing them when their data kind is T's; false at the
    // first failing load, parameters kept.
    bool Create(const Params& params, const CPUTensor& wx, const CPUTensor& wh, bool forceCopy) {
        Destroy();
        if (!LoadTensorTo<T>(mWx, wx, forceCopy) || !LoadTensorTo<T>(mWh, wh, forceCopy)) return false;
        mParams = params;
        return true;
    }
    void Destroy() {
        mWx.Destroy();
        mWh.Destroy();
    }

    const Params& GetParams() const { return mParams; }
    const CPUTensor& GetWx() const { return mWx; }
    const CPUTensor& GetWh() const { return mWh; }

protected:
    Params mParams;
    CPUTensor mWx;
    CPUTensor mWh;
};

} // namespace uref
} // namespace kova
