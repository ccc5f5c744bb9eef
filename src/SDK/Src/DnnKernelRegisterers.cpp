#include "SDK/Src/DnnKernelRegisterers.h"

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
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
                  !DnnSdkChannelLastKernelSelector::Chooses(OperatorKindCast),
              "the channel-last selector names Softmax and DepthToSpace");

DnnPhyscLayout At(ETensorLayoutKind layout, int dataKind) {
    return DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
}

template<int... Kinds>
void Erase(DnnCpuDevice& device, const DnnPhyscLayout& placement) {
    (device.UnregisterKernel<Kinds, 0>(placement), ...);
}

// The float sets of the interface: the reference set of the layout,
// restricted by the selector, then the fixed erasures of the layout (made
// whatever the selector chose). The heavy kinds have no kernel at plain
// NCHW: the channel-blocked set serves them.
template<typename S, typename T>
void RegisterChannelFirst(DnnCpuDevice& device) {
    constexpr int t = refsets::FpKind<T>();
    constexpr bool half = t == StorageDataKindFloat16;
    DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNCHW, T>::Register(device);
    Erase<OperatorKindCrop, OperatorKindShuffleChannel>(device, At(TensorLayoutKindNCHW, t));
    if constexpr (half) {
        Erase<OperatorKindConv1D, OperatorKindConv1DTranspose, OperatorKindPooling1D>(device,
                                                                                      At(TensorLayoutKindNCW, t));
        Erase<OperatorKindConv2D, OperatorKindConv2DTranspose, OperatorKindCropAndResize, OperatorKindGlobalPooling,
              OperatorKindGroupNorm, OperatorKindInstanceNorm, OperatorKindNormalize, OperatorKindPooling2D,
              OperatorKindResize2D>(device, At(TensorLayoutKindNCHW, t));
    } else {
        Erase<OperatorKindActivation, OperatorKindConv1D, OperatorKindConv1DTranspose, OperatorKindPooling1D>(
            device, At(TensorLayoutKindNCW, t));
        Erase<OperatorKindActivation, OperatorKindConv2D, OperatorKindConv2DTranspose, OperatorKindCropAndResize,
              OperatorKindElementWise, OperatorKindGlobalPooling, OperatorKindGroupNorm, OperatorKindInstanceNorm,
              OperatorKindNormalize, OperatorKindPooling2D, OperatorKindResize2D>(device, At(TensorLayoutKindNCHW, t));
    }
}

template<typename S, typename T>
void RegisterChannelBlocked(DnnCpuDevice& device) {
    constexpr int t = refsets::FpKind<T>();
    DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNCHWcB, T>::Register(device);
    Erase<OperatorKindActivation, OperatorKindConv1D, OperatorKindConv1DTranspose, OperatorKindPooling1D>(
        device, At(TensorLayoutKindNWC, t));
    Erase<OperatorKindConv2D, OperatorKindConv2DTranspose, OperatorKindActivation, OperatorKindCropAndResize,
          OperatorKindElementWise, OperatorKindGlobalPooling, OperatorKindPooling2D, OperatorKindResize2D,
          OperatorKindShuffleChannel>(device, At(TensorLayoutKindNHWC, t));
}

template<typename S, typename T>
void RegisterChannelLast(DnnCpuDevice& device) {
    constexpr int t = refsets::FpKind<T>();
    DnnFpKernelRegistererCpu<DnnImplKindReference, S, TensorLayoutKindNHWC, T>::Register(device);
    if constexpr (t == StorageDataKindFloat16) {
        Erase<OperatorKindActivation, OperatorKindConv1D, OperatorKindConv1DTranspose, OperatorKindPooling1D>(
            device, At(TensorLayoutKindNWC, t));
        Erase<OperatorKindCrop, OperatorKindShuffleChannel, OperatorKindActivation, OperatorKindConv2D,
              OperatorKindConv2DTranspose, OperatorKindCropAndResize, OperatorKindElementWise,
              OperatorKindGlobalPooling, OperatorKindGroupNorm, OperatorKindInstanceNorm, OperatorKindNormalize,
              OperatorKindPooling2D, OperatorKindResize2D>(device, At(TensorLayoutKindNHWC, t));
        Erase<OperatorKindConv3D>(device, At(TensorLayoutKindNDHWC, t));
    }
}

template<typename S, typename SL, typename T>
void RegisterFloat(DnnCpuDevice& device) {
    RegisterChannelFirst<S, T>(device);
    RegisterChannelBlocked<S, T>(device);
    RegisterChannelLast<SL, T>(device);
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
    floatLayout = TensorLayoutKindNCHWcB;
    return true;
}

template struct DnnKernelRegisterers<DnnSdkKernelSelector, DnnSdkChannelLastKernelSelector>;

} // namespace dnn
} // namespace kova
