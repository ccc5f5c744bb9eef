#pragma once

// Reference 2-D average and max pooling over the height and width axes of
// rank-4 tensors, channel-first (NCS: N, C, H, W) or channel-last (NSC:
// N, H, W, C), fp32 or fp16. The pads come with every run (recomputed by the
// calling kernel for SAME padding); the output's height and width are the
// number of windows. fp16 averages are summed in fp32 and rounded once.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type. False, output untouched, when the
// tensors do not fit, the geometry is out of range (sizes, strides or
// dilations below 1, negative pads), counted pads meet a dilation, or the
// pooling kind is neither average nor max.
template<typename E>
bool Pool2DImplNCS(CPUTensor& out, const CPUTensor& in, int padTop, int padBottom, int padLeft, int padRight,
                   int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW, int poolingKind,
                   bool countIncludePad);
template<typename E>
bool Pool2DImplNSC(CPUTensor& out, const CPUTensor& in, int padTop, int padBottom, int padLeft, int padRight,
                   int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW, int poolingKind,
                   bool countIncludePad);

// L: 1 NCS, 2 NSC. T: float or KvFloat::Float16.
template<int L, typename T>
class RefCnnPool2D {
    static_assert(L == 1 || L == 2, "2-D pooling is channel-first (1) or channel-last (2)");

public:
    struct Params {
        int kernelH = 0;
        int kernelW = 0;
        int strideH = 0;
        int strideW = 0;
        int dilationH = 0;
        int dilationW = 0;
        int poolingKind = 0; // dnn::EPoolingKind
        // Average divides by the part of the window inside the padded input
        // rather than by the number of taps read.
        bool countIncludePad = false;
        Params() = default;
        explicit Params(const dnn::DnnOpPooling2DParams& p)
            : kernelH(p.filter2DParams.height.kernelSize), kernelW(p.filter2DParams.width.kernelSize),
              strideH(p.filter2DParams.height.stride), strideW(p.filter2DParams.width.stride),
              dilationH(p.filter2DParams.height.dilation), dilationW(p.filter2DParams.width.dilation),
              poolingKind(p.poolingKind), countIncludePad(p.countIncludePad != 0) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    bool Execute(CPUTensor& out, const CPUTensor& in, int padTop, int padBottom, int padLeft, int padRight) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
