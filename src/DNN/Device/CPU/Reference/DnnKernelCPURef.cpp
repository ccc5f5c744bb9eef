#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

#include "Foundation/KvTensorShape.h"

namespace kova {
namespace dnn {

bool ShareStorageAsDense(CPUTensor& view, const CPUStorage& source) {
    TensorStride<ResourceKindBuffer> strides = view.Strides();
    if (!CalcDenseStrides(strides.Data(), view.Shape())) return false;
    view.Strides() = strides;
    view.GetStorage() = source;
    return true;
}

bool ViewAsAlias(CPUTensor& out, const CPUTensor& in) {
    if (out.ElementCount() != in.ElementCount() || out.DataKind() != in.DataKind()) return false;
    return ShareStorageAsDense(out, in.GetStorage());
}

} // namespace dnn
} // namespace kova
