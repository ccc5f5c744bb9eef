#include "DNN/Device/CPU/ARM/DnnKernelArm.h"

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnKernel.h"

namespace kova {
namespace uarm {

CreationContext GetCreationContext(dnn::DnnKernelBase& kernel) {
    const dnn::DnnCompilation& compilation = kernel.Compilation();
    CreationContext context;
    context.mDeviceConfig = GetDefaultDeviceConfig(static_cast<unsigned>(kernel.ThreadCount()), compilation.Options());
    context.mWsAllocator = compilation.WorkspaceAllocator();
    return context;
}

} // namespace uarm
} // namespace kova
