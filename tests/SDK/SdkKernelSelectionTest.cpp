// The kernels a model loaded through the public interface gets: the exact
// registry after both registration callbacks (key -> kernel class), fp16
// keys only on processors with half-precision arithmetic, and the refusal of
// devices without the ARM implementation.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "CustomOps/CustomOpsRegistry.h"
#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerSoftmax.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerReLayout.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvTrans.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvolution.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "SDK/Src/DnnKernelRegisterers.h"
#include "Support/KvTestDynamicType.h"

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
constexpr int kAny = 0, kS8 = 6, kFp16 = 10, kFp32 = 11;
constexpr int kCast = 5, kConv2D = 11, kConv2DTranspose = 12, kReLayout = 43, kSoftmax = 53, kDepthToSpace = 60;

// Key -> class of the kernel each entry makes.
std::map<int32_t, std::string> Contents(const DnnCpuDevice& device) {
    std::map<int32_t, std::string> contents;
    for (const auto& entry : device.KernelRegistry()) {
        std::unique_ptr<DnnKernelBase> kernel(entry.second.creator());
        contents[entry.first] = kernel ? kova::test::DynamicType(*kernel).name() : "none";
    }
    return contents;
}

template<typename K>
std::string Name() {
    return typeid(K).name();
}

// The float rows of one element type.
template<typename T>
void AddFloatRows(std::map<int32_t, std::string>& want, int t) {
    want[Key(kConv2D, kNCHWcB, t)] = Name<ArmNCScB::KerConv2D<T>>();
    want[Key(kConv2DTranspose, kNCHWcB, t)] = Name<ArmNCScB::KerConv2DTrans<T>>();
    // For the fp32 layers of one or two output channels the blocked kernel declines.
    if constexpr (std::is_same_v<T, float>) want[Key(kConv2DTranspose, kNHWC, t)] = Name<ArmNSC::KerConv2DTrans>();
    for (int layout : {kNoLayout, kNWC, kNHWC}) want[Key(kSoftmax, layout, t)] = Name<ArmB::KerSoftmax<T>>();
    want[Key(kDepthToSpace, kNHWC, t)] = Name<CpuRefNSC::KerDepthToSpace>();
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

    std::map<int32_t, std::string> want = {
        {Key(kCast, kNoLayout, kAny), Name<CpuRefB::KerCast>()},
        // The reference ReLayout is registered several times before the ARM one.
        {Key(kReLayout, kNoLayout, kAny), Name<ArmBs8::KerReLayout>()},
        {Key(kConv2D, kNHWCc4, kS8), Name<ArmNSCc4s8::KerConv2D>()},
        {Key(kConv2DTranspose, kNHWCc4, kS8), Name<ArmNSCc4s8::KerConv2DTrans>()},
    };
    AddFloatRows<float>(want, kFp32);
    if (hasFp16) AddFloatRows<KvFloat::Float16>(want, kFp16);
    // The custom operators: Trilu, PriorBox (three layouts), Bucketize, OneHot.
    const std::set<int32_t> custom = {0x0040FFF8, 0x5846FFFF, 0x584CFFFF, 0x5847FFFF, 0x0040FFFC, 0x0040FFFD};
    std::map<int32_t, std::string> got = Contents(device);
    for (int32_t key : custom) EXPECT_EQ(got.erase(key), 1u) << std::hex << key;
    EXPECT_EQ(got, want);
    // The heavy kinds have no plain channel-first kernel; no fp16 key without
    // half-precision arithmetic.
    EXPECT_EQ(device.KernelRegistry().count(Key(kConv2D, kNCHW, kFp32)), 0u);
    if (!hasFp16) {
        for (const auto& entry : device.KernelRegistry()) {
            EXPECT_NE((static_cast<uint32_t>(entry.first) >> 27) & 0x1F, static_cast<uint32_t>(kFp16)) << entry.first;
        }
    }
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
