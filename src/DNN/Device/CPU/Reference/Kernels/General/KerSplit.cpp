/*
 * Holds the body shared by the split kernels of the any-layout and blocked families. Compile
 * builds the splitter from the record's split parameters. Execute passes the output indices and
 * the pool's read-write tensor table, from which the splitter finds each output itself.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerSplit.h"

namespace kova {
namespace dnn {

template<int Family>
bool KerSplitOf<Family>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1);
    return mSplit.Create(uref::RefCnnSplitParams(op.params.SplitParams));
}

template<int Family>
bool KerSplitOf<Family>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    return mSplit.Execute(op.outputs, workspace.CpuWorkspace().mPoolStorageManager.mRWTensorBs, in);
}

// One instantiation per family whose header registers this body.
template class KerSplitOf<0>;
template class KerSplitOf<7>;
template class KerSplitOf<8>;

} // namespace dnn
} // namespace kova
