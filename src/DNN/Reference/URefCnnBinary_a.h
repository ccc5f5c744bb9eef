#pragma once

// Broadcast binary operator on dense tensors of any layout (layout family 0),
// and the element routines behind it, which the blocked form and the ARM
// fallbacks share.

#include "DNN/Reference/URefCnnEltwiseTensor.h"

namespace kova {
namespace uref {

// Reference algorithm classes carry the layout family they are written for:
// 0 any layout (dense N-dimensional array), 1 NCS, 2 NSC, 7 NCScB, 8 NSCcB.
template<int L>
class RefCnnBinary;

// out = lhs kind rhs, with both operands broadcast to the output's shape:
// shapes are aligned at their last axis and an axis of size 1 repeats.
template<>
class RefCnnBinary<0> {
public:
    struct Params {
        Params() = default;
        Params(const dnn::DnnOpBinaryParams& params) : binaryKind(params.binaryKind) {}
        int32_t binaryKind = -1;
    };

    RefCnnBinary() = default;
    ~RefCnnBinary() = default;

    // The kind is not validated here; the graph validator admits 0 ... 18.
    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    void Destroy() {}

    // False, without writing, for every case it does not take: missing memory,
    // tensors that are not densely packed, data kinds outside the kind's family
    // or different between the operands (or an output of another kind), shapes
    // that do not broadcast or differ from the output's shape.
    bool Execute(CPUTensor& out, const CPUTensor& lhs, const CPUTensor& rhs) const;

private:
    Params mParams;
};

// Element routines. The general forms walk `shape` from `axis` with element
// strides per operand (0 on a broadcast axis; the output's innermost stride is
// 1); the scalar forms read the single left (Lhs) or right (Rhs) element once
// and run `count` elements. False, before any write, for a kind outside the
// routine's family: arithmetic 0 ... 7 (T = int, long long, float, the native half type),
// comparison 13 ... 18 (same T, u8 output), bitwise 8 ... 12 (T = unsigned
// char, unsigned int, unsigned long long).
template<typename T>
bool GeneralBinaryComputeImpl(int kind, int rank, void* out, const void* lhs, const void* rhs, const TensorShape& shape,
                              const TensorStride<ResourceKindBuffer>& outStrides,
                              const TensorStride<ResourceKindBuffer>& lhsStrides,
                              const TensorStride<ResourceKindBuffer>& rhsStrides, int axis);
template<typename T>
bool GeneralBinaryCompareImpl(int kind, int rank, void* out, const void* lhs, const void* rhs, const TensorShape& shape,
                              const TensorStride<ResourceKindBuffer>& outStrides,
                              const TensorStride<ResourceKindBuffer>& lhsStrides,
                              const TensorStride<ResourceKindBuffer>& rhsStrides, int axis);
template<typename T>
bool GeneralBinaryBitwiseImpl(int kind, int rank, void* out, const void* lhs, const void* rhs, const TensorShape& shape,
                              const TensorStride<ResourceKindBuffer>& outStrides,
                              const TensorStride<ResourceKindBuffer>& lhsStrides,
                              const TensorStride<ResourceKindBuffer>& rhsStrides, int axis);

template<typename T>
bool GeneralBinaryComputeImplScalarLhs(int kind, void* out, const void* lhs, const void* rhs, int count);
template<typename T>
bool GeneralBinaryComputeImplScalarRhs(int kind, void* out, const void* lhs, const void* rhs, int count);
template<typename T>
bool GeneralBinaryCompareImplScalarLhs(int kind, void* out, const void* lhs, const void* rhs, int count);
template<typename T>
bool GeneralBinaryCompareImplScalarRhs(int kind, void* out, const void* lhs, const void* rhs, int count);
template<typename T>
bool GeneralBinaryBitwiseImplScalarLhs(int kind, void* out, const void* lhs, const void* rhs, int count);
template<typename T>
bool GeneralBinaryBitwiseImplScalarRhs(int kind, void* out, const void* lhs, const void* rhs, int count);

} // namespace uref
} // namespace kova
