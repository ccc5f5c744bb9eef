// Registration of the four operators' creators (also from several threads
// at once) and of their CPU kernels under the registry keys.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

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
#include "DNN/KvDnnKernel.h"
#include "Support/KvTestDynamicType.h"

namespace kova {
namespace dnn {
namespace custom_ops_registry_test {

// Passes only when the creator gives a non-null object whose dynamic type is T (or derives from
// it) and which reports the type ID it was created under. A null object stops the check before the
// dynamic_cast is tried.
template<typename T>
bool CreatesA(int typeID) {
    const DnnCustomOperatorPtr object = DnnOperator::CreateCustomOp(typeID);
    return object.Get() && dynamic_cast<const T*>(object.Get()) && object->GetTypeID() == typeID;
}

// Registering twice in a row must leave one creator per ID, not two, and every creator must still
// make its own class.
TEST(CustomOpsRegistry, CreatorsOfTheFourOperators) {
    RegisterCustomOps();
    RegisterCustomOps(); // again: the same four entries
    EXPECT_TRUE(CreatesA<OpTrilu>(65272));
    EXPECT_TRUE(CreatesA<OpPriorBox>(65279));
    EXPECT_TRUE(CreatesA<OpBucketize>(65276));
    EXPECT_TRUE(CreatesA<OpOneHot>(65277));
    // The creator map is shared between threads, so it is read only while DnnOperator::mMutex is
    // held; the guard lasts to the end of the test.
    std::lock_guard<std::mutex> lock(DnnOperator::mMutex);
    // Each of the four IDs must map to exactly one creator after both registrations.
    for (int id : {65272, 65276, 65277, 65279}) EXPECT_EQ(DnnOperator::CustomOpCreators().count(id), 1u) << id;
}

// Models loaded on several threads register while others create objects.
TEST(CustomOpsRegistry, RegisteringWhileOtherThreadsCreate) {
    std::vector<std::thread> threads;
    // One counter per thread, so each thread writes only its own slot and the vector needs no
    // lock.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                // Even threads only register. Odd threads register and then create, so their
                // creation overlaps the other threads' registration.
                if (t % 2 == 0) {
                    RegisterCustomOps();
                } else {
                    RegisterCustomOps();
                    // The thread has just registered, so the OneHot creator must already be
                    // present; a null object counts as one failure.
                    failures[t] += DnnOperator::CreateCustomOp(CustomOpTypeIDOneHot).Get() ? 0 : 1;
                }
            }
        });
    }
    // Every thread is joined before the counters are read.
    for (std::thread& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(CustomOpsRegistry, KernelKeys) {
    DnnCpuDevice device;
    RegisterCpuKersForCustomOps(device);
    // Pairs a registry key with the kernel class its creator must produce.
    struct Key {
        int32_t key;
        const std::type_info& kernel;
    };
    const Key keys[] = {
        {0x0040FFF8, typeid(CpuB::KerTrilu)},          {0x5846FFFF, typeid(CpuNCHWf::KerPriorBox)},
        {0x584CFFFF, typeid(CpuNCHWcBf::KerPriorBox)}, {0x5847FFFF, typeid(CpuNHWCf::KerPriorBox)},
        {0x0040FFFC, typeid(CpuB::KerBucketize)},      {0x0040FFFD, typeid(CpuB::KerOneHot)},
    };
    const auto& registry = device.KernelRegistry();
    // A fresh device holds exactly the six kernels this call adds: one each for Trilu, Bucketize
    // and OneHot, and three for the prior box.
    EXPECT_EQ(registry.size(), 6u);
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        const auto it = registry.find(k.key);
        // ASSERT ends the test on a missing key, because it->second would be invalid.
        ASSERT_NE(it, registry.end());
        // The creator returns a raw pointer, and the unique_ptr owns and deletes it.
        std::unique_ptr<DnnKernelBase> kernel(it->second.creator());
        ASSERT_TRUE(kernel);
        EXPECT_TRUE(kova::test::DynamicType(*kernel) == k.kernel);
    }
}

// The operator's placement picks the kernel: data kind "any" entries serve
// every data kind, the prior box only fp32 in its three layouts, and each
// support test takes only Custom operators of its own type ID.
TEST(CustomOpsRegistry, KernelLookupAndSupport) {
    // The creators must be registered before CreateCustomOp can make the operator objects below.
    RegisterCustomOps();
    DnnCpuDevice device;
    RegisterCpuKersForCustomOps(device);
    // found is the answer expected from both CreateKernel and IsSupportOp.
    struct Case {
        int typeID;
        int layoutKind;
        int dataKind;
        bool found;
    };
    const Case cases[] = {
        {CustomOpTypeIDTrilu, TensorLayoutKindNoLayout, StorageDataKindFloat32, true},
        {CustomOpTypeIDTrilu, TensorLayoutKindNoLayout, StorageDataKindInt8, true},
        {CustomOpTypeIDTrilu, TensorLayoutKindNCHW, StorageDataKindFloat32, false},
        {CustomOpTypeIDBucketize, TensorLayoutKindNoLayout, StorageDataKindFloat32, true},
        {CustomOpTypeIDOneHot, TensorLayoutKindNoLayout, StorageDataKindFloat32, true},
        {CustomOpTypeIDPriorBox, TensorLayoutKindNCHW, StorageDataKindFloat32, true},
        {CustomOpTypeIDPriorBox, TensorLayoutKindNCHWcB, StorageDataKindFloat32, true},
        {CustomOpTypeIDPriorBox, TensorLayoutKindNHWC, StorageDataKindFloat32, true},
        {CustomOpTypeIDPriorBox, TensorLayoutKindNCHW, StorageDataKindFloat16, false},
        {CustomOpTypeIDPriorBox, TensorLayoutKindNoLayout, StorageDataKindFloat32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.typeID << " layout " << c.layoutKind << " kind " << c.dataKind);
        DnnOperator op{DnnOperator::CreateCustomOp(c.typeID)};
        // The placement is set after creation, and its layout and data kind choose the kernel.
        op.physcLayout = DnnPhyscLayout(c.layoutKind, DeviceKindCPU, c.dataKind);
        std::unique_ptr<DnnKernelBase> kernel(device.CreateKernel(op));
        EXPECT_EQ(kernel != nullptr, c.found);
        // The support test must agree with whether a kernel could be created.
        EXPECT_EQ(device.IsSupportOp(op, {}), c.found);
    }
    // Another type ID under a key does not pass its support test.
    DnnOperator other{DnnOperator::CreateCustomOp(CustomOpTypeIDOneHot)};
    // KerTrilu refuses a OneHot operator, while KerOneHot below accepts the same object.
    EXPECT_FALSE(CpuB::KerTrilu::IsSupportOperator(other, {}));
    EXPECT_TRUE(CpuB::KerOneHot::IsSupportOperator(other, {}));
    DnnOperator plain;
    plain.kind = OperatorKindActivation;
    // An operator of a kind other than Custom is refused even by a kernel that ignores the type
    // ID.
    EXPECT_FALSE(CpuNCHWf::KerPriorBox::IsSupportOperator(plain, {}));
}

} // namespace custom_ops_registry_test
} // namespace dnn
} // namespace kova
