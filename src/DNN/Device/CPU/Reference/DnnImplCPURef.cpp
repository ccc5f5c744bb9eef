#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"

namespace kova {
namespace dnn {

bool DnnDeviceImpl<DnnImplKindReference>::Initialize() {
    mSupportFp16Arith = false;
    mBlockBytes = kBlockBytes;
    return DnnDeviceImplBase<DeviceKindCPU>::Initialize();
}

DnnCompilationImplBase<DeviceKindCPU>*
DnnDeviceImpl<DnnImplKindReference>::CreateCompilationImpl(DnnCompilation& compilation) const {
    return new DnnCompilationImpl<DnnImplKindReference>(compilation);
}

} // namespace dnn
} // namespace kova
