#pragma once

// One reduction pass over a dense [outer][n][inner] block into [outer][inner].
// Several passes make a multi-axis reduction; each pass may read and write
// another element type (an fp16 reduction reads fp16 in its first pass, keeps
// its intermediates in fp32 and writes fp16 in its last), so the pass is a
// template on source, destination and accumulation type.

#include <cstdint>

namespace kova {
namespace uref {

struct ReducePassOp {
    // What each element becomes before it is folded.
    enum EPre : uint8_t { PreNone, PreAbs, PreSquare };
    // How the transformed elements combine. LogSumExp folds a whole slice at
    // once: max + log(sum(exp(x - max))).
    enum EFold : uint8_t { FoldAdd, FoldMax, FoldMin, FoldMul, FoldLogSumExp };
    // What the folded value becomes at the store.
    enum EPost : uint8_t { PostNone, PostSqrt, PostLog, PostMean };

    EPre pre = PreNone;
    EFold fold = FoldAdd;
    EPost post = PostNone;
    // Number of elements behind each result, for PostMean.
    int64_t count = 1;
};

// Plans pass `pass` of `passCount` for reduction kind `kind` (an EReduceKind
// value, 0-9); `count` is the number of input elements behind each output.
// Additive kinds sum on every pass and apply their transforms once, on the
// first (abs, square) and last (sqrt, log, mean) pass, so a multi-axis
// reduction rounds or truncates only where a single pass would.
ReducePassOp PlanReducePass(int kind, int pass, int passCount, int64_t count);

template<typename TSrc, typename TDst, typename TAcc>
void RunReducePass(TDst* dst, const TSrc* src, int64_t outer, int64_t n, int64_t inner, const ReducePassOp& op);

} // namespace uref
} // namespace kova
