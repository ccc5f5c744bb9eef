#pragma once

// Reference ShuffleChannel: regroups C channels in G groups of h = C / G.
// Output channel m·G + k takes input channel k·h + m (k < G, m < h); put
// differently, output channel l takes input channel (l mod G)·h + l / G.
// Layout families: 1 NCS (whole channel planes move as blocks), 2 NSC (per
// pixel), 7 NCScB (through a per-channel table of source offsets, kept in a
// scratch buffer of the storage manager; padding lanes come out zero).

#include "DNN/DnnOpParams.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

struct RefCnnShuffleChannelParams {
    int groups = 1;
    RefCnnShuffleChannelParams() = default;
    explicit RefCnnShuffleChannelParams(const dnn::DnnOpShuffleChannelParams& op) : groups(op.groups) {}
};

template<int L>
class RefCnnShuffleChannel {
public:
    using Params = RefCnnShuffleChannelParams;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // False, before any write, for tensors not created or not dense, differing
    // ranks, sizes or data kinds, a kind without element size, a rank outside
    // 3 .. 8 (4 .. 8 for NCScB), fewer than one group, or a group count that
    // does not divide the channels. NSC serves elements of 1, 2 and 4 bytes;
    // NCScB refuses a block count that is not ceil(C / B) and a scratch buffer
    // the manager cannot give. Only NCScB uses the storage manager.
    bool Execute(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>& storage) const;

private:
    Params mParams;
};

extern template class RefCnnShuffleChannel<1>;
extern template class RefCnnShuffleChannel<2>;
extern template class RefCnnShuffleChannel<7>;

// The NCScB body: every output lane of every block at every spatial
// position takes the input element at `srcOffsets[lane] + position·B`;
// lanes from C up are zeroed. Sizes: N images, CB blocks of B lanes, S
// spatial positions; `srcOffsets` holds C entries.
bool ShuffleChannelNCScB(void* dst, const void* src, const int* srcOffsets, int N, int CB, int B, int S, int C,
                         int elemSize);

} // namespace uref
} // namespace kova
