/*
 * Checks a normalisation's input, output, scale and bias against one layout and reduces the input
 * shape to batch, channel and spatial counts. ChannelNormWeights::Load keeps the scale and bias
 * with the algorithm's element type, either shared or copied.
 */
#include "DNN/Reference/URefCnnChannelNorm.h"

#include "Foundation/KvFloat.h"

#include "DNN/Reference/URefCnnLoadTensor.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

bool MakeChannelNormView(int layout, const CPUTensor& out, const CPUTensor& in, const CPUTensor& scale,
                         const CPUTensor& bias, EStorageDataKind kind, ChannelNormView& v) {
    if (!HoldsShapeOrEmpty(in) || !HoldsShapeOrEmpty(out)) return false;
    const int r = in.Rank();
    const bool blocked = layout == ChannelNormNCScB;
    if (r < (blocked ? 4 : 3) || r > MaxTensorDim) return false;
    if (!SameShapeWithin8(in, out)) return false;
    if (in.DataKind() != kind || out.DataKind() != kind) return false;
    if (!in.IsFullyPacked() || !out.IsFullyPacked()) return false;
    const TensorShape& shape = in.Shape();
    // The counts are filled in a local and copied to v only at the end, so v keeps its earlier
    // contents on every refusal.
    ChannelNormView view;
    view.batch = shape[0];
    if (layout == ChannelNormNCS) {
        view.channels = shape[1];
        // Example: NCS [2, 4, 5, 6] gives 4 channels and a spatial count of 30.
        view.spatial = ProdSizes(shape, 2, r);
    } else if (layout == ChannelNormNSC) {
        view.channels = shape[r - 1];
        view.spatial = ProdSizes(shape, 1, r - 1);
    } else if (blocked) {
        // The real channel count comes from the packing, because blocks times lanes also counts
        // padding lanes.
        view.channels = in.Packing().channels;
        view.blocks = shape[1];
        view.lanes = shape[r - 1];
        view.spatial = ProdSizes(shape, 2, r - 1);
        if (view.channels < 0) return false;
        // Example: C = 10 and B = 8 expect 2 blocks, C = 16 also expects 2, and B = 0 expects 0.
        const int64_t expected = view.lanes > 0 ? (view.channels + view.lanes - 1) / view.lanes : 0;
        if (view.blocks != expected) return false;
    } else {
        return false;
    }
    // A scale or bias on its own makes the view non-affine instead of failing. When both are
    // present, each must be a dense vector of C elements of `kind`.
    view.affine = scale.IsCreated() && bias.IsCreated();
    if (view.affine && (!IsDenseVectorOf(scale, kind, view.channels) || !IsDenseVectorOf(bias, kind, view.channels))) {
        return false;
    }
    v = view;
    return true;
}

template<typename T>
bool ChannelNormWeights<T>::Load(bool affine, const CPUTensor& scale, const CPUTensor& bias, bool forceCopy) {
    Destroy();
    if (!affine) return true;
    // The bias is loaded only after the scale has loaded successfully.
    return LoadTensorTo<T>(mScale, scale, forceCopy) && LoadTensorTo<T>(mBias, bias, forceCopy);
}

template class ChannelNormWeights<float>;
template class ChannelNormWeights<KvFloat::Float16>;

} // namespace uref
} // namespace kova
