/*
 * Overflow-checked size arithmetic on int: a product of sizes and dense row-major strides, both
 * failing once a value would pass INT32_MAX.
 */
#include "Foundation/KvTensorShape.h"

namespace kova {

bool SafeCalcProdSizes(int& product, int count, const int* sizes) {
    if (count > 0 && sizes == nullptr) return false;
    product = 1;
    for (int i = 0; i < count; ++i) {
        const int64_t next = static_cast<int64_t>(product) * sizes[i];
        if (sizes[i] <= 0 || next > INT32_MAX) return false;
        product = static_cast<int>(next);
    }
    return true;
}

bool CalcDenseStrides(int* strides, const TensorShape& shape) {
    const int rank = shape.Size();
    KV_CHECK(rank >= 0 && rank <= MaxTensorDim && strides);
    int64_t running = 1;
    // The innermost stride is 1: {2,3,4} gives 12, 4, 1, and the full count 24 must also fit in
    // int.
    for (int i = rank - 1; i >= 0; --i) {
        const int size = shape.mData[i];
        if (size < 0) return false;
        strides[i] = static_cast<int>(running);
        running *= size;
        if (running > INT32_MAX) return false;
    }
    return true;
}

} // namespace kova
