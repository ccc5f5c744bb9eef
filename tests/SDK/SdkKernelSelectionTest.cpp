// The kernels a model loaded through the public interface gets: the exact
// registry after both registration callbacks, fp16 keys only on processors
// with half-precision arithmetic, and the refusal of devices without the
// ARM implementation.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "CustomOps/CustomOpsRegistry.h"
#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "SDK/Src/DnnKernelRegisterers.h"

namespace sdk_kernel_selection_test {

using namespace kova;
using namespace kova::dnn;

// Written out from the key layout: operator key in bits 0-15, then layout
// kind | device kind (CPU, 1) x 64 | data kind x 2048 in bits 16-31.
int32_t Key(int opKey, int layout, int dataKind) {
    return static_cast<int32_t>(static_cast<uint32_t>(opKey) |
                                (static_cast<uint32_t>(layout + 1 * 64 + dataKind * 2048) << 16));
}

constexpr int kNoLayout = 0, kNWC = 2, kNCHW = 6, kNHWC = 7, kNCHWcB = 12, kNHWCc4 = 13;
constexpr int kAny = 0, kFp16 = 10, kFp32 = 11;
constexpr int kCast = 5, kConv2D = 11, kReLayout = 43, kSoftmax = 53, kDepthToSpace = 60;

std::set<int32_t> Keys(const DnnCpuDevice& device) {
    std::set<int32_t> keys;
    for (const auto& entry : device.KernelRegistry()) keys.insert(entry.first);
    return keys;
}

TEST(SdkKernelSelection, RegistryOfAnInterfaceDevice) {
    DnnCpuDevice device;
    device.SetCpuImpl(new DnnDeviceImplArm(device), DnnImplKindArm);
    ASSERT_TRUE(device.GetCpuImpl()->Initialize());
    ETensorLayoutKind int8Layout = TensorLayoutKindNoLayout, floatLayout = TensorLayoutKindNHWC;
    bool fp16 = true;
    ASSERT_TRUE(DnnSdkKernelRegisterers::RegisterCpuKernels(device, int8Layout, floatLayout, fp16));
    RegisterCpuKersForCustomOps(device);

    const bool hasFp16 = (uarm::GetCPUFeatures() & uarm::CPUFeatureFP16) != 0;
    EXPECT_EQ(fp16, hasFp16);
    EXPECT_EQ(int8Layout, kNHWCc4);
    EXPECT_EQ(floatLayout, kNCHWcB);

    std::set<int32_t> want = {
        Key(kCast, kNoLayout, kAny),
        Key(kReLayout, kNoLayout, kAny),
        Key(kSoftmax, kNoLayout, kFp32),
        Key(kSoftmax, kNWC, kFp32),
        Key(kSoftmax, kNHWC, kFp32),
        Key(kDepthToSpace, kNHWC, kFp32),
        // The custom operators: Trilu, PriorBox (three layouts), Bucketize, OneHot.
        0x0040FFF8,
        0x5846FFFF,
        0x584CFFFF,
        0x5847FFFF,
        0x0040FFFC,
        0x0040FFFD,
    };
    if (hasFp16) {
        for (int layout : {kNoLayout, kNWC, kNHWC}) want.insert(Key(kSoftmax, layout, kFp16));
        want.insert(Key(kDepthToSpace, kNHWC, kFp16));
    }
    EXPECT_EQ(Keys(device), want);
    // The heavy kinds have no plain channel-first kernel.
    EXPECT_EQ(device.KernelRegistry().count(Key(kConv2D, kNCHW, kFp32)), 0u);
}

TEST(SdkKernelSelection, DevicesWithoutTheArmImplementationAreRefused) {
    for (bool reference : {false, true}) {
        DnnCpuDevice device;
        if (reference) device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        ETensorLayoutKind int8Layout = TensorLayoutKindNCW, floatLayout = TensorLayoutKindNHWC;
        bool fp16 = true;
        EXPECT_FALSE(DnnSdkKernelRegisterers::RegisterCpuKernels(device, int8Layout, floatLayout, fp16));
        EXPECT_EQ(int8Layout, TensorLayoutKindNCW);
        EXPECT_EQ(floatLayout, TensorLayoutKindNHWC);
        EXPECT_TRUE(fp16);
        EXPECT_TRUE(device.KernelRegistry().empty());
        EXPECT_FALSE(DnnSdkKernelRegisterers::RegisterMtlKernels(device, int8Layout, floatLayout, fp16));
        EXPECT_FALSE(DnnSdkKernelRegisterers::RegisterOclKernels(device, int8Layout, floatLayout, fp16));
    }
}

} // namespace sdk_kernel_selection_test
