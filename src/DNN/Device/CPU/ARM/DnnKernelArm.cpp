#include "DNN/Device/CPU/ARM/DnnKernelArm.h"

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/KvDnnKernel.h"

namespace kova {
namespace uarm {

CreationContext GetCreationContext(dnn::DnnKernelBase& kernel) {
    const dnn::DnnCompilation& compilation = kernel.GetDnnCompilation();
    CreationContext context;
    context.mDeviceConfig =
        GetDefaultDeviceConfig(static_cast<unsigned>(kernel.GetThreadCount()), compilation.GetOptions());
    context.mWsAllocator = compilation.GetWorkspaceAllocator();
    return context;
}

} // namespace uarm
} // namespace kova
