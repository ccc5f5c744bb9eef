#pragma once

// Fully connected (dense) layer: the input, split at `axis` into rows x
// numInputs, times a numInputs x numOutputs weight (one row per input
// feature), plus an optional bias of numOutputs values. The fused activation
// is the calling kernel's business.

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnCommon.h"

namespace kova {
namespace uref {

// out[i][k] = bias[k] + sum_j in[i][j] * W[j][k], accumulated in ascending j
// with one fused multiply-add per term, the output element itself being the
// accumulator (in half precision for the half form). Refusals (false, nothing
// written): a tensor not created or not of E's kind, not fully packed, an
// axis outside [-rank, rank) below, sizes that disagree with numInputs and
// numOutputs, a bias whose element count is not exactly numOutputs.
template<typename E>
bool FullConImpl(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int numInputs,
                 int numOutputs, int axis, bool hasBias);

template<typename T>
class RefCnnFullCon {
public:
    struct Params {
        Params() = default;
        explicit Params(const dnn::DnnOpFullyConnectedParams& op)
            : numInputs(op.numInputs), numOutputs(op.numOutputs), axis(op.axis), hasBias(op.hasBias != 0) {}

        int numInputs = 0;
        int numOutputs = 0;
        int axis = 0; // negative counts from the end
        bool hasBias = false;
    };

    RefCnnFullCon() = default;
    ~RefCnnFullCon() { Destroy(); }

    // Takes the weight (and the bias when params.hasBias) without copying when
    // its data kind is T's; false at the first failing load, parameters kept.
    bool Create(const Params& params, const CPUTensor& weight, const CPUTensor& bias, bool forceCopy);
    bool Execute(CPUTensor& out, const CPUTensor& in) const;
    void Destroy();

    const Params& GetParams() const { return mParams; }
    const CPUTensor& GetWeight() const { return mWeight; }
    const CPUTensor& GetBias() const { return mBias; }

private:
    Params mParams;
    CPUTensor mWeight;
    CPUTensor mBias;
};

} // namespace uref
} // namespace kova
