#pragma once

// Tensor descriptions and the two operand kinds of a model graph: read-only
// operands (weights and constants, with their values) and read-write operands
// (the tensors that flow between operators, without values).

#include <cstdint>
#include <set>
#include <string>

#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnParamsValidator.h"
#include "DNN/KvDnnQuantize.h"
#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {

struct DnnTensorParams {
    int dataKind = 0;    // EStorageDataKind
    int isQuantized = 0; // non-zero: quantParams describe the (intended) quantisation
    DnnQuantParams quantParams;
    DnnSizeLimitedArray<int, 8> logicShape; // rank 0..8, outermost axis first

    // Rank >= 1 and some size 0 or negative (rank 0 is a scalar, not empty).
    bool IsEmpty() const;
    // Bytes of one element, 0 for "*", "fp*" and kinds outside the enumeration.
    uint64_t ElementSize() const;
    // Product of the sizes (1 for rank 0), in 64-bit; -1 for a negative size
    // or a rank outside 0..8.
    int64_t ElementCount() const;
    // Drops the quantisation: flag, range, axis and count 0, storages released.
    void ClearQuantizeParams();
    // The usable quantisation of an fp16/fp32 tensor (see the checks in the
    // definition); pointers point at the storages' first entries.
    bool GetQuantizeParams(const float*& scales, const int8_t*& zeroPoints, int& count, int& qmin, int& qmax) const;
    // Splits the shape around the quantisation axis. Logs "Quantization
    // illegal input dim" (rank < 1) or "Quantization empty input"; an axis
    // outside [-rank, 8) is rejected too, never used as an index.
    bool GetQuantizePerAxisSizes(int& outer, int& axisSize, int& inner) const;

    // Reorders a shape given in logical layout kind `srcKind` into layout
    // kind `dstKind`, splitting channels into blocks for the channel-blocked
    // kinds (block 4 for NWCc4/NHWCc4/NSCc4, else `blockSize`). On false the
    // destination may be partly written and its rank is not set.
    template<typename TD, int ND, typename TS, int NS>
    static bool ConvertShape(SizeLimitedArray<TD, int, ND>& dst, const SizeLimitedArray<TS, int, NS>& src, int dstKind,
                             int srcKind, int blockSize);
};

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnTensorParams);

extern template bool DnnTensorParams::ConvertShape<int, 8, int, 8>(SizeLimitedArray<int, int, 8>&,
                                                                   const SizeLimitedArray<int, int, 8>&, int, int, int);

struct DnnReadOnlyOperand {
    std::string name;
    DnnTensorParams tensorParams;
    CPUStorage data;         // the values, dense row-major from the storage's offset
    std::set<int> consumers; // operators naming this operand as a weight (derived by linking)

    // fp16/fp32 values with quantisation -> int8 values (s8); true for s8 data.
    bool QuantizeMe();
    // fp32 values quantised and dequantised in place; quantisation dropped.
    bool FakeQuantizeMe();
    // s8 values -> fp16 or fp32 (`targetDataKind`); quantisation kept.
    bool DequantizeMe(int targetDataKind);
    // Describes and shares a created CPU tensor's values.
    bool ShareFrom(const CPUTensor& tensor);
    // Makes `tensor` describe and share this operand's values (dense strides).
    bool ShareTo(CPUTensor& tensor, bool allowQuantized) const;

    // True when the values (if any) hold at least element count x element
    // size bytes; every operation above relies on it. An operand without
    // values passes.
    bool HasEnoughData() const;
};

// Rejects a read-only operand whose data block is shorter than its shape
// and data kind need ("Illegal parameter: Read-only operand data too small").
KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnReadOnlyOperand);

struct DnnReadWriteOperand {
    std::string name;
    DnnTensorParams tensorParams;
    DnnPhyscLayout physcLayout; // chosen by compilation; all zero until then
    int B = 0;                  // channel block size of the blocked layout kinds
    int producer = -1;          // operator listing this operand as an output (derived)
    std::set<int> consumers;    // operators listing it as an input (derived)

    // B = elements of dataKind in `blockBytes` bytes; false (B unchanged) for
    // a negative size, a kind without element size or a remainder.
    bool CalculateB(int blockBytes);
    // The physical shape for physcLayout's layout kind and B.
    bool ToPhyscShape(TensorShape& shape) const;
};

} // namespace dnn
} // namespace kova
