#include "DNN/KvDnnUtilities.h"

#include <cstdint>

#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace {

// acc + count * value, held at the int64 limits instead of wrapping: element
// counts come from file shapes and may be huge, and a sum that wrapped to a
// negative number would trip the non-negative check of the next Accum.
int64_t AddScaled(int64_t acc, int64_t count, int64_t value) {
    int64_t product = 0;
    if (__builtin_mul_overflow(count, value, &product)) {
        product = (count < 0) != (value < 0) ? INT64_MIN : INT64_MAX;
    }
    int64_t sum = 0;
    if (__builtin_add_overflow(acc, product, &sum)) sum = product < 0 ? INT64_MIN : INT64_MAX;
    return sum;
}

} // namespace

void OpStats::Reset() {
    *this = OpStats();
}

void OpStats::Accum(int64_t count, const OpStats& rhs) {
    KV_CHECK(rhs.numMacc >= 0);
    KV_CHECK(rhs.numComp >= 0);
    KV_CHECK(rhs.numAdd >= 0);
    KV_CHECK(rhs.numDiv >= 0);
    KV_CHECK(rhs.numMul >= 0);
    KV_CHECK(rhs.numTrans >= 0);
    KV_CHECK(rhs.numBytes >= 0);
    numMacc = AddScaled(numMacc, count, rhs.numMacc);
    numComp = AddScaled(numComp, count, rhs.numComp);
    numAdd = AddScaled(numAdd, count, rhs.numAdd);
    numDiv = AddScaled(numDiv, count, rhs.numDiv);
    numMul = AddScaled(numMul, count, rhs.numMul);
    numTrans = AddScaled(numTrans, count, rhs.numTrans);
    numBytes = AddScaled(numBytes, count, rhs.numBytes);
}

bool DnnCorrectAxes(std::set<int>& out, const DnnSizeLimitedArray<int, 8>& axes, int rank) {
    out.clear();
    if (axes.Size() < 0 || axes.Size() > 8) return false;
    for (int axis : axes) {
        if (axis < -rank || axis >= rank) return false;
        out.insert(axis < 0 ? axis + rank : axis);
    }
    return true;
}

bool DnnNormalizeAxis(int& out, int axis, int rank) {
    if (rank < 1 || axis < -rank || axis >= rank) return false;
    out = axis < 0 ? axis + rank : axis;
    return true;
}

} // namespace dnn
} // namespace kova
