#pragma once

#include <cstdint>
#include <set>

#include "DNN/KvDnnSizeLimitedArray.h"

namespace kova {
namespace dnn {

// Cost counters of one operator (or the sum over a model).
struct OpStats {
    int64_t numMacc = 0;  // multiply-accumulates
    int64_t numComp = 0;  // comparisons
    int64_t numAdd = 0;   // additions
    int64_t numDiv = 0;   // divisions
    int64_t numMul = 0;   // multiplications
    int64_t numTrans = 0; // transcendental operations
    int64_t numBytes = 0; // bytes of the operands touched

    void Reset();
    // Adds count * rhs to every counter, saturating at the int64 limits. rhs
    // is a single operator's cost and therefore never negative: a negative
    // counter is a broken invariant.
    void Accum(int64_t count, const OpStats& rhs);
};

// Turns possibly negative axes into a sorted set of distinct axes in
// [0, rank). False (no message) at the first axis outside [-rank, rank);
// `out` then holds the axes accepted before it. Rank 0 rejects any axis.
bool DnnCorrectAxes(std::set<int>& out, const DnnSizeLimitedArray<int, 8>& axes, int rank);

// Normalises one axis for `rank`: an axis in [-rank, rank) becomes its
// position in [0, rank). False for rank < 1 or an axis outside that range, so
// an axis never reaches an index check.
bool DnnNormalizeAxis(int& out, int axis, int rank);

} // namespace dnn
} // namespace kova
