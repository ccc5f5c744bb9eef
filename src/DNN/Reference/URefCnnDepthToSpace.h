#pragma once

// Reference DepthToSpace and SpaceToDepth on rank-4 tensors: blocks of
// channels become square blocks of bs × bs pixels and back. With C output
// channels (the space side) and H, W the depth side's height and width:
//   DCR: space (n, c, h·bs + i, w·bs + j) = depth (n, (i·bs + j)·C + c, h, w)
//   CRD: space (n, c, h·bs + i, w·bs + j) = depth (n, c·bs·bs + i·bs + j, h, w)
// Coordinates are (batch, channel, row, column): NCS tensors are [N, C, H, W],
// NSC tensors [N, H, W, C]. SpaceToDepth is the inverse of DCR (ONNX's
// SpaceToDepth). Raw elements of 1, 2 or 4 bytes; channel-blocked tensors
// are refused.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvTensor.h"

#include <cstdint>

namespace kova {
namespace uref {

struct RefCnnDepthToSpaceParams {
    int blockSize = 0;
    int depthToSpaceKind = 0; // dnn::EDepthToSpaceKind: 0 DCR, 1 CRD
    RefCnnDepthToSpaceParams() = default;
    explicit RefCnnDepthToSpaceParams(const dnn::DnnOpDepthToSpaceParams& op)
        : blockSize(op.blockSize), depthToSpaceKind(op.depthToSpaceKind) {}
};

// L: 1 NCS, 2 NSC, 7 NCScB (refuses every call).
template<int L>
class RefCnnDepthToSpace {
public:
    using Params = RefCnnDepthToSpaceParams;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // False, before any write, for tensors not created, not of rank 4 or not
    // dense, differing data kinds, an element size other than 1, 2 or 4, a
    // block size below 1, or an output that is not [N, C_in / bs², H·bs, W·bs]
    // (NCS; [N, H·bs, W·bs, C_in / bs²] for NSC). Kind 0 is DCR, any other CRD.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;

private:
    Params mParams;
};

struct RefCnnSpaceToDepthParams {
    int blockSize = 0;
    RefCnnSpaceToDepthParams() = default;
    explicit RefCnnSpaceToDepthParams(const dnn::DnnOpSpaceToDepthParams& op) : blockSize(op.blockSize) {}
};

// L: 1 NCS, 2 NSC.
template<int L>
class RefCnnSpaceToDepth {
public:
    using Params = RefCnnSpaceToDepthParams;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // The refusals of DepthToSpace, with input and output exchanged: the
    // output must be [N, C·bs², H / bs, W / bs] (NCS) of an input [N, C, H, W].
    bool Execute(CPUTensor& out, const CPUTensor& in) const;

private:
    Params mParams;
};

extern template class RefCnnDepthToSpace<1>;
extern template class RefCnnDepthToSpace<2>;
extern template class RefCnnDepthToSpace<7>;
extern template class RefCnnSpaceToDepth<1>;
extern template class RefCnnSpaceToDepth<2>;

// The moves; the sizes are trusted (the classes check them). C is the
// channel count of the space side, H and W the depth side's extents. False
// for an element size other than 1, 2 or 4, before any write.
template<dnn::EDepthToSpaceKind K>
bool DepthToSpaceNCS(void* dst, const void* src, int N, int C, int H, int W, int bs, uint64_t elemSize);
template<dnn::EDepthToSpaceKind K>
bool DepthToSpaceNSC(void* dst, const void* src, int N, int H, int W, int C, int bs, uint64_t elemSize);
// SpaceToDepth in DCR order: `dst` is the depth side.
bool SpaceToDepthNCS(void* dst, const void* src, int N, int C, int H, int W, int bs, uint64_t elemSize);
bool SpaceToDepthNSC(void* dst, const void* src, int N, int H, int W, int C, int bs, uint64_t elemSize);

} // namespace uref
} // namespace kova
