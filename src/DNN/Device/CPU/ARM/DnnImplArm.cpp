/*
 * Sets up the ARM flavour of the CPU device. Initialisation records whether the processor offers
 * half-precision arithmetic and fixes the block size before the base initialisation runs. The
 * device hands out compilation parts that fix flat convolutions to NHWC, and registers the
 * reference channel-first kernels before the accelerated ones. The file also builds the default
 * device configuration that ARM kernels give their primitives, from fixed cache budgets and
 * queried hardware facts.
 */
#include "DNN/Device/CPU/ARM/DnnImplArm.h"

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/Device/Vendor/Apple/CoreML/KerCoreml.h"

#include "Foundation/KvMemory.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"

namespace kova {
namespace dnn {

bool DnnDeviceImpl<DnnImplKindArm>::SupportsFp16Arith(int32_t cpuFeatures) {
    return (cpuFeatures & uarm::CPUFeatureFP16) != 0;
}

bool DnnDeviceImpl<DnnImplKindArm>::Initialize() {
    // Reset first, so a second Initialize on a processor without FP16 cannot keep an earlier true.
    mSupportFp16Arith = false;
    mBlockBytes = kBlockBytes;
    if (SupportsFp16Arith(uarm::GetCPUFeatures())) mSupportFp16Arith = true;
    return DnnDeviceImplBase<DeviceKindCPU>::Initialize();
}

DnnCompilationImplBase<DeviceKindCPU>*
DnnDeviceImpl<DnnImplKindArm>::CreateCompilationImpl(DnnCompilation& compilation) const {
    auto* part = new DnnCompilationImpl<DnnImplKindArm>(compilation);
    part->SetFixFlatCpuConv(TensorLayoutKindNHWC, true);
    return part;
}

void DnnDeviceImpl<DnnImplKindArm>::RegisterShapeKernelsNCS() {
    RegisterShapeKernelsRef(Device());
    RegisterAcceleratedKernelsNCS();
}

void DnnDeviceImpl<DnnImplKindArm>::RegisterCoremlKernel() {
    KerCoreml::Register(Device());
}

} // namespace dnn

namespace uarm {

namespace {
// Fixed byte budgets, not measured cache sizes: 64 KiB for L1, 1 MiB for L2 with one thread, 512
// KiB when two or more threads share it.
constexpr uint64_t kL1CacheBudget = 64 * 1024;
constexpr uint64_t kL2CacheBudget = 1024 * 1024;
constexpr uint64_t kSharedL2CacheBudget = 512 * 1024;
} // namespace

DeviceConfiguration GetDefaultDeviceConfig(unsigned threadCount, const dnn::DnnCompilationOptions& /*options*/) {
    DeviceConfiguration config;
    config.mL1CacheBudget = kL1CacheBudget;
    // The count is read as signed: a wrapped negative count plans like one thread.
    config.mL2CacheBudget = static_cast<int32_t>(threadCount) >= 2 ? kSharedL2CacheBudget : kL2CacheBudget;
    config.mMemSizeInBytes = GetMemSizeInBytes();
    config.mCacheLineAlignment = KvMemory::GetAlignmentSize(AlignmentKind64);
    config.mPageAlignment = KvMemory::GetAlignmentSize(AlignmentKind4096);
    config.mThreadCount = threadCount;
    config.mCpuFeatures = static_cast<uint32_t>(GetCPUFeatures());
    return config;
}

} // namespace uarm
} // namespace kova
