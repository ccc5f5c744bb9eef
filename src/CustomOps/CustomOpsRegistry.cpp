/*
 * Fills two registries for the four custom operators. RegisterCustomOps adds each operator's
 * creator through DnnOperator::RegisterCustomOp. RegisterCpuKersForCustomOps adds their CPU
 * kernels to a given device, each under the physical layout (layout, device, data kind) it serves.
 */
#include "CustomOps/CustomOpsRegistry.h"

#include "CustomOps/GraphOps/OpBucketize.h"
#include "CustomOps/GraphOps/OpOneHot.h"
#include "CustomOps/GraphOps/OpTrilu.h"
#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "CustomOps/Kernels/CPU/KerBucketize.h"
#include "CustomOps/Kernels/CPU/KerOneHot.h"
#include "CustomOps/Kernels/CPU/KerTrilu.h"
#include "CustomOps/Kernels/CPU/SSD/FP32/NCHW/KerPriorBox.h"
#include "CustomOps/Kernels/CPU/SSD/FP32/NCHWcB/KerPriorBox.h"
#include "CustomOps/Kernels/CPU/SSD/FP32/NHWC/KerPriorBox.h"

namespace kova {
namespace dnn {

void RegisterCustomOps() {
    DnnOperator::RegisterCustomOp<OpTrilu>();
    DnnOperator::RegisterCustomOp<OpPriorBox>();
    DnnOperator::RegisterCustomOp<OpBucketize>();
    DnnOperator::RegisterCustomOp<OpOneHot>();
}

void RegisterCpuKersForCustomOps(DnnDevice<DnnDeviceKindCPU>& device) {
    // One layout value for the kernels that take any data kind and no particular tensor layout.
    const DnnPhyscLayout anyKind(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny);
    device.RegisterKernel<CpuB::KerTrilu>(anyKind);
    // PriorBox has one kernel for each of three fp32 layouts, so it is found only for NCHW, NCHWcB
    // and NHWC float tensors.
    device.RegisterKernel<CpuNCHWf::KerPriorBox>(
        DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32));
    device.RegisterKernel<CpuNCHWcBf::KerPriorBox>(
        DnnPhyscLayout(TensorLayoutKindNCHWcB, DeviceKindCPU, StorageDataKindFloat32));
    device.RegisterKernel<CpuNHWCf::KerPriorBox>(
        DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32));
    device.RegisterKernel<CpuB::KerBucketize>(anyKind);
    device.RegisterKernel<CpuB::KerOneHot>(anyKind);
}

} // namespace dnn
} // namespace kova
