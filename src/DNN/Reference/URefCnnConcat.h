#pragma once

// Reference Concat: joins the selected tensors, in index order, along one axis
// into the output. Elements move as raw bytes of their data kind's size, so
// one object serves every data kind.
//
// Layout families (template argument L): 0 any layout (dense row-major),
// 7 NCScB [N, Cb, S..., B] and 8 NSCcB [N, S..., Cb, B]. The blocked forms
// re-pack lanes only when joining along the channel axis with channel counts
// that are not whole blocks; everything else is the any-layout copy, which is
// also the only path spread over parallel threads.

#include "DNN/Reference/Impl/General/URefTensorView.h"
#include "Foundation/KvStorageManager.h"

#include <cstdint>
#include <vector>

namespace kova {
namespace dnn {
struct DnnOpConcatParams;
} // namespace dnn

namespace uref {

// Parameters of every layout family.
struct RefCnnConcatParams {
    int axis = 0; // negative counts from the end

    RefCnnConcatParams() = default;
    explicit RefCnnConcatParams(const dnn::DnnOpConcatParams& op);
};

template<int L>
class RefCnnConcat {
public:
    using Params = RefCnnConcatParams;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // Writes tensors[inputIndices[0]], tensors[inputIndices[1]], ... joined
    // along the params' axis into `out`, which already has its final shape and
    // storage. Inputs without storage contribute nothing. Scratch comes from
    // `storageMgr`; at most `numThreads` threads share the copy (0 counts as 1).
    // False, with `out` untouched, for tensors that do not fit together.
    bool Execute(CPUTensor& out, const std::vector<int>& inputIndices, const std::vector<CPUTensor>& tensors,
                 uint32_t numThreads, StorageManager<DeviceKindCPU>& storageMgr) const;

private:
    Params mParams;
};

extern template class RefCnnConcat<0>;
extern template class RefCnnConcat<7>;
extern template class RefCnnConcat<8>;

} // namespace uref
} // namespace kova
