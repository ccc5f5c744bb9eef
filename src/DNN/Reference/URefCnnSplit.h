#pragma once

// Reference Split: cuts the input along one axis into consecutive pieces, one
// per selected output, in index order. Each output's share of the axis is its
// own extent there (shape inference turned the split points into the output
// shapes). Elements move as raw bytes of their data kind's size.
//
// Layout families (template argument L): 0 any layout, 7 NCScB, 8 NSCcB; the
// blocked forms re-pack lanes only when splitting the channel axis.

#include "DNN/Reference/Impl/General/URefTensorView.h"

#include <vector>

namespace kova {
namespace dnn {
struct DnnOpSplitParams;
} // namespace dnn

namespace uref {

// Parameters of every layout family.
struct RefCnnSplitParams {
    int axis = 0; // negative counts from the end

    RefCnnSplitParams() = default;
    explicit RefCnnSplitParams(const dnn::DnnOpSplitParams& op);
};

template<int L>
class RefCnnSplit {
public:
    using Params = RefCnnSplitParams;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // Writes consecutive ranges of `in` along the params' axis into
    // tensors[outputIndices[0]], tensors[outputIndices[1]], ...; outputs
    // without elements take no range. An output that does not fit is refused
    // before its copy (earlier outputs stay written). On the blocked channel
    // paths the result is also false when the outputs' channel counts do not
    // add up to the input's.
    bool Execute(const std::vector<int>& outputIndices, std::vector<CPUTensor>& tensors, const CPUTensor& in) const;

private:
    Params mParams;
};

extern template class RefCnnSplit<0>;
extern template class RefCnnSplit<7>;
extern template class RefCnnSplit<8>;

} // namespace uref
} // namespace kova
