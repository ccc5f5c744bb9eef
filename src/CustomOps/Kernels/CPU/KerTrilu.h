#pragma once

// CPU kernel of Trilu for every data kind of 1, 2, 4 or 8 bytes per element:
// it only moves bytes, on the tensors' own (dense) shapes.

#include <cstdint>

#include "DNN/KvDnnKernel.h"

namespace kova {
namespace dnn {
namespace CpuB {

// Copies into `out` (already zeroed) the elements of `in` that the triangle
// keeps: element (i, j) of each rows × cols matrix when j − i ≥ k (upper) or
// j − i ≤ k (lower), in whole row runs. Any k is safe.
void CopyTriangles(void* out, const void* in, int64_t batch, int64_t rows, int64_t cols, int elementSize, int64_t k,
                   bool upper);

class KerTrilu : public DnnKernel<OperatorKindCustom, CustomOpTypeIDTrilu> {
public:
    // One or two inputs and one output; takes the operator's `upper` flag.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // k from input 1 (s64, first element) or 0; zeroes the output, then
    // copies the kept elements. False, without a message, for a k input of
    // another kind, tensors that differ in count, kind or rank, a rank below
    // 2, non-dense tensors, or an element size other than 1, 2, 4 or 8.
    bool Execute(DnnWorkspace& workspace) const override;

private:
    uint8_t mUpper = 1;
};

} // namespace CpuB
} // namespace dnn
} // namespace kova
