#include "SDK/Src/DnnKernelRegisterers.h"

#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerReLayout.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvTrans.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvolution.h"
#include "DNN/KvDnnDeviceImpl.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace {

static_assert(DnnSdkKernelSelector::Chooses(OperatorKindCast) && DnnSdkKernelSelector::Chooses(OperatorKindConv2D) &&
                  DnnSdkKernelSelector::Chooses(OperatorKindConv2DTranspose) &&
                  DnnSdkKernelSelector::Chooses(OperatorKindReLayout) &&
                  !DnnSdkKernelSelector::Chooses(OperatorKindSoftmax),
              "the SDK selector names Cast, Conv2D, Conv2DTranspose and ReLayout");
static_assert(DnnSdkChannelLastKernelSelector::Chooses(OperatorKindSoftmax) &&
                  DnnSdkChannelLastKernelSelector::Chooses(OperatorKindDepthToSpace) &&
                  DnnSdkChannelLastKernelSelector::Chooses(OperatorKindConv2DTranspose) &&
                  !DnnSdkChannelLastKernelSelector::Chooses(OperatorKindCast) &&
                  !DnnSdkChannelLastKernelSelector::Chooses(OperatorKindConv2D),
              "the channel-last selector names Softmax, DepthToSpace and Conv2DTranspose");

// The float sets of the interface: the ARM sets of the channel-first and
// channel-blocked layouts restricted by the interface's selector, the
// channel-last one by its channel-last selector. Their removals still run:
// the heavy kinds keep no kernel at plain NCHW, the channel-blocked set
// serves them.
template<typename S, typename SL, typename T>
void RegisterFloat(DnnCpuDevice& device) {
    DnnFpKernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNCHW, T>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, S, TensorLayoutKindNCHWcB, T>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, SL, TensorLayoutKindNHWC, T>::Register(device);
}

// The int8 rows, whatever the selectors: the ARM ReLayout on every data
// kind, then the channel-last int8 convolutions.
void RegisterInt8(DnnCpuDevice& device) {
    ArmBs8::S8KernelRegisterer<OperatorKindReLayout, true>::Register(
        device, DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny));
    const DnnPhyscLayout int8(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8);
    ArmNSCc4s8::S8KernelRegisterer<OperatorKindConv2D, true>::Register(device, int8);
    ArmNSCc4s8::S8KernelRegisterer<OperatorKindConv2DTranspose, true>::Register(device, int8);
}

} // namespace

template<typename S, typename SL>
bool DnnKernelRegisterers<S, SL>::RegisterCpuKernels(DnnCpuDevice& device, ETensorLayoutKind& int8Layout,
                                                     ETensorLayoutKind& floatLayout, bool& fp16Supported) {
    const DnnCpuDevice::CpuImpl* impl = device.GetCpuImpl();
    if (impl == nullptr || impl->GetDnnImplKind() != DnnImplKindArm) return false;
    fp16Supported = false;
    int8Layout = TensorLayoutKindNHWCc4;
    floatLayout = TensorLayoutKindNoLayout;
    RegisterFloat<S, SL, float>(device);
    fp16Supported = impl->SupportFp16Arith();
    if (fp16Supported) RegisterFloat<S, SL, KvFloat::Float16>(device);
    RegisterInt8(device);
    floatLayout = TensorLayoutKindNCHWcB;
    return true;
}

template struct DnnKernelRegisterers<DnnSdkKernelSelector, DnnSdkChannelLastKernelSelector>;

} // namespace dnn
} // namespace kova
