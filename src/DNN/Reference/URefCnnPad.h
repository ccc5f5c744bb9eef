#pragma once

// Reference Pad: writes the input into the larger output shifted by the begin
// pads and fills the pad regions by boundary mode: 0 Constant (the fill
// value), 1 Edge (repeat the border element) or 4 Reflect (mirror at the
// border without repeating it). ONNX's "wrap" mode has no counterpart.
//
// Layout families (template argument L): 0 any layout, 7 NCScB and 8 NSCcB,
// with pads per logical axis. The blocked forms pad the blocked tensors as
// they are when the channel axis is not padded; otherwise they pad a plane
// copy and re-block it, so the output's padding lanes come out zero.

#include "DNN/Reference/Impl/General/URefTensorView.h"
#include "DNN/DnnOpParams.h"

#include <cstdint>

namespace kova {
namespace uref {

using PadArray = dnn::DnnSizeLimitedArray<long long, MaxTensorDim>;

// Parameters of every layout family.
struct RefCnnPadParams {
    int boundaryMode = dnn::PadBoundaryModeConstant;

    RefCnnPadParams() = default;
    explicit RefCnnPadParams(const dnn::DnnOpPadParams& op);
};

template<int L>
class RefCnnPad {
public:
    using Params = RefCnnPadParams;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // Pads `in` into `out` (final shape and storage already set). The fill is
    // written as the bit pattern of the output's data kind: fp16, fp32 and fp64
    // take `floatFill`, every other kind the low bytes of `intFill`. False,
    // before any write, for pads that do not describe `out` from `in`: a count
    // other than the (logical) rank, a negative pad, an output extent other than
    // input + both pads, a Reflect pad not below its axis's extent, or a mode
    // other than Constant, Edge and Reflect.
    bool Execute(CPUTensor& out, const CPUTensor& in, const PadArray& padsBegin, const PadArray& padsEnd,
                 float floatFill, int64_t intFill) const;

private:
    Params mParams;
};

extern template class RefCnnPad<0>;
extern template class RefCnnPad<7>;
extern template class RefCnnPad<8>;

// Reads pads given as a tensor at run time: the begin pads of every axis, then
// the end pads. The tensor must be created, dense, of rank 1 or more, hold an
// even number of values (at most 2 × MaxTensorDim) and be s32 or s64.
bool LoadPadsFromTensor(const CPUTensor& pads, PadArray& padsBegin, PadArray& padsEnd);

} // namespace uref
} // namespace kova
