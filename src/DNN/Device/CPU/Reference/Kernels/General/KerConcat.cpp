#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"

#include "Foundation/KvStorageDataKind.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace dnn {

template<int Family>
bool KerConcatOf<Family>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.outputs.size() == 1);
    // A copy is split only where each thread moves a fair share of the bytes
    // (each read and written once): smaller ones are slower on more threads.
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    const int64_t count = out.ElementCount();
    if (out.logicShape.Size() >= 1 && count >= 0) {
        const double bytes = 2.0 * double(count) * StorageDataKindInfo::GetElementSize(out.dataKind);
        mThreadCount = uarm::ThreadsForMemoryBoundWork(mThreadCount, bytes);
    }
    return mConcat.Create(uref::RefCnnConcatParams(op.params.ConcatParams));
}

template<int Family>
bool KerConcatOf<Family>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!out.IsCreated()) return true;
    return mConcat.Execute(out, op.inputs, workspace.CpuWorkspace().mPoolStorageManager.mRWTensorBs,
                           static_cast<uint32_t>(mThreadCount), workspace.CpuTempStorageManager());
}

template class KerConcatOf<0>;
template class KerConcatOf<7>;
template class KerConcatOf<8>;

} // namespace dnn
} // namespace kova
