/*
 * Holds the body shared by the channel-shuffle kernels of several layout families. The template
 * parameter selects the layout of the reference shuffler. Compile builds the shuffler from the
 * record's parameters. Execute hands it the input, the output and the workspace's temporary
 * storage manager.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerShuffleCh.h"

namespace kova {
namespace dnn {

template<int Family>
bool KerShuffleChOf<Family>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    return mShuffle.Create(uref::RefCnnShuffleChannelParams(op.params.ShuffleChannelParams));
}

template<int Family>
bool KerShuffleChOf<Family>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mShuffle.Execute(out, in, workspace.CpuTempStorageManager());
}

// One instantiation per family whose header registers this body: channel-first, channel-last and
// channel-first blocked.
template class KerShuffleChOf<1>;
template class KerShuffleChOf<2>;
template class KerShuffleChOf<7>;

} // namespace dnn
} // namespace kova
