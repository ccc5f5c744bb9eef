#include "DNN/KvDnnUtilities.h"

#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

void OpStats::Reset() { *this = OpStats(); }

void OpStats::Accum(int64_t count, const OpStats& rhs) {
    KV_CHECK(rhs.numMacc >= 0);
    KV_CHECK(rhs.numComp >= 0);
    KV_CHECK(rhs.numAdd >= 0);
    KV_CHECK(rhs.numDiv >= 0);
    KV_CHECK(rhs.numMul >= 0);
    KV_CHECK(rhs.numTrans >= 0);
    KV_CHECK(rhs.numBytes >= 0);
    numMacc += count * rhs.numMacc;
    numComp += count * rhs.numComp;
    numAdd += count * rhs.numAdd;
    numDiv += count * rhs.numDiv;
    numMul += count * rhs.numMul;
    numTrans += count * rhs.numTrans;
    numBytes += count * rhs.numBytes;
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
