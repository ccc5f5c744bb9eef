// The ARM registerers: each puts its kernel class into the registry under
// the placement it is given, unchanged; a later registration of the same key
// replaces the earlier one (an ARM kernel the reference kernel of its key);
// an operator of a data kind without an entry finds the "*" entry; the
// support test is the operator kind's; a kernel made and dropped without
// compiling releases cleanly.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "DNN/Device/CPU/ARM/Kernels/General/KerArgMaxMin.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerPermute.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerWhere.h"
#include "DNN/Device/CPU/ARM/Kernels/General/NCScB/KerBinary.h"

namespace kova {
namespace dnn {

// The float and int8 registerer shapes, on kernels of this test alone.
namespace armregtest {
template<int Kind, typename T, bool Enabled>
struct FpKernelRegisterer;
template<int Kind, bool Enabled>
struct S8KernelRegisterer;

template<typename T>
class KerFloatSoftmax : public DnnKernel<OperatorKindSoftmax, 0> {
public:
    bool Execute(DnnWorkspace&) const override { return true; }
};
class KerInt8MatMul : public DnnKernel<OperatorKindMatMul, 0> {
public:
    bool Execute(DnnWorkspace&) const override { return true; }
};

KOVA_ARM_FP_REGISTERER(OperatorKindSoftmax, KerFloatSoftmax)
KOVA_ARM_S8_REGISTERER(OperatorKindMatMul, KerInt8MatMul)
} // namespace armregtest

namespace test {
namespace arm_registerer_test {

DnnPhyscLayout Cpu(int layout, int dataKind) {
    return DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
}

DnnOperator OpOn(int kind, const DnnPhyscLayout& placement) {
    DnnOperator op;
    op.name = "op";
    op.kind = kind;
    op.physcLayout = placement;
    return op;
}

// A custom operator that carries only its type ID.
template<int TypeID>
class TypeOnlyCustomOp : public DnnCustomOperator<TypeID> {
public:
    bool CalculateShape(const DnnOperator&, DnnWorkspace&, OpStats&, bool) const override { return true; }
};

std::string KernelClassFor(const DnnCpuDevice& device, const DnnOperator& op) {
    std::unique_ptr<DnnKernelBase> kernel(device.CreateKernel(op));
    if (!kernel) return "none";
    const DnnKernelBase& made = *kernel;
    return typeid(made).name();
}

template<typename K>
std::string ClassName() {
    return typeid(K).name();
}

struct RegistererRow {
    int kind;
    void (*registerer)(DnnCpuDevice&, const DnnPhyscLayout&);
    std::string className;
    DnnPhyscLayout placement;
};

TEST(ArmRegisterers, EachRegistersItsClassUnderThePlacementGiven) {
    // The float registerer's element type does not pick the key's data kind:
    // Float16 kernels given an fp32 placement are filed under fp32.
    const RegistererRow rows[] = {
        {OperatorKindArgMaxMin, &ArmB::GeKernelRegisterer<OperatorKindArgMaxMin, true>::Register,
         ClassName<ArmB::KerArgMaxMin>(), Cpu(TensorLayoutKindNoLayout, StorageDataKindAny)},
        {OperatorKindBinary, &ArmB::GeKernelRegisterer<OperatorKindBinary, true>::Register,
         ClassName<ArmB::KerBinary>(), Cpu(TensorLayoutKindNCHW, StorageDataKindAny)},
        {OperatorKindConcat, &ArmB::GeKernelRegisterer<OperatorKindConcat, true>::Register,
         ClassName<ArmB::KerConcat>(), Cpu(TensorLayoutKindNCW, StorageDataKindFloat16)},
        {OperatorKindPermute, &ArmB::GeKernelRegisterer<OperatorKindPermute, true>::Register,
         ClassName<ArmB::KerPermute>(), Cpu(TensorLayoutKindNCHW, StorageDataKindFloat32)},
        {OperatorKindUnary, &ArmB::GeKernelRegisterer<OperatorKindUnary, true>::Register,
         ClassName<ArmB::KerUnary>(), Cpu(TensorLayoutKindNCHWcB, StorageDataKindFloat16)},
        {OperatorKindWhere, &ArmB::GeKernelRegisterer<OperatorKindWhere, true>::Register,
         ClassName<ArmB::KerWhere>(), Cpu(TensorLayoutKindNoLayout, StorageDataKindAny)},
        {OperatorKindBinary, &ArmNCScB::GeKernelRegisterer<OperatorKindBinary, true>::Register,
         ClassName<ArmNCScB::KerBinary>(), Cpu(TensorLayoutKindNCWcB, StorageDataKindFloat32)},
        {OperatorKindSoftmax, &armregtest::FpKernelRegisterer<OperatorKindSoftmax, KvFloat::Float16, true>::Register,
         ClassName<armregtest::KerFloatSoftmax<KvFloat::Float16>>(), Cpu(TensorLayoutKindNHWC, StorageDataKindFloat32)},
        {OperatorKindMatMul, &armregtest::S8KernelRegisterer<OperatorKindMatMul, true>::Register,
         ClassName<armregtest::KerInt8MatMul>(), Cpu(TensorLayoutKindNoLayout, StorageDataKindInt8)},
    };
    for (const RegistererRow& row : rows) {
        SCOPED_TRACE(row.className);
        DnnCpuDevice device;
        row.registerer(device, row.placement);
        row.registerer(device, row.placement);
        ASSERT_EQ(device.KernelRegistry().size(), 1u) << "registering twice keeps one entry";
        int32_t key = 0;
        ASSERT_TRUE(DnnKernelKey::OfOperator(OpOn(row.kind, row.placement), key));
        EXPECT_EQ(device.KernelRegistry().begin()->first, key);
        EXPECT_EQ(KernelClassFor(device, OpOn(row.kind, row.placement)), row.className);
    }
}

TEST(ArmRegisterers, AnArmKernelReplacesTheReferenceKernelOfItsKey) {
    DnnCpuDevice device;
    const DnnPhyscLayout anyKind = Cpu(TensorLayoutKindNoLayout, StorageDataKindAny);
    CpuRefB::GeKernelRegisterer<OperatorKindUnary, true>::Register(device, anyKind);
    ASSERT_EQ(KernelClassFor(device, OpOn(OperatorKindUnary, anyKind)), ClassName<CpuRefB::KerUnary>());
    ArmB::GeKernelRegisterer<OperatorKindUnary, true>::Register(device, anyKind);
    EXPECT_EQ(device.KernelRegistry().size(), 1u);
    EXPECT_EQ(KernelClassFor(device, OpOn(OperatorKindUnary, anyKind)), ClassName<ArmB::KerUnary>());
}

// An operator whose exact key has no entry finds the general kernel filed
// under "*" for its layout; another layout finds nothing.
TEST(ArmRegisterers, AnUnregisteredDataKindFallsToTheAnyKindEntry) {
    DnnCpuDevice device;
    ArmB::GeKernelRegisterer<OperatorKindConcat, true>::Register(device,
                                                                 Cpu(TensorLayoutKindNCHW, StorageDataKindAny));
    CpuRefB::GeKernelRegisterer<OperatorKindConcat, true>::Register(
        device, Cpu(TensorLayoutKindNCHW, StorageDataKindFloat16));
    EXPECT_EQ(KernelClassFor(device, OpOn(OperatorKindConcat, Cpu(TensorLayoutKindNCHW, StorageDataKindInt32))),
              ClassName<ArmB::KerConcat>());
    EXPECT_EQ(KernelClassFor(device, OpOn(OperatorKindConcat, Cpu(TensorLayoutKindNCHW, StorageDataKindFloat16))),
              ClassName<CpuRefB::KerConcat>());
    EXPECT_EQ(KernelClassFor(device, OpOn(OperatorKindConcat, Cpu(TensorLayoutKindNHWC, StorageDataKindInt32))),
              "none");
}

// The support test looks at the kind alone: any Binary, whatever its
// operands; a Custom operator only under 256 plus its type ID.
TEST(ArmRegisterers, SupportTestIsTheOperatorKinds) {
    DnnCpuDevice device;
    const DnnPhyscLayout placement = Cpu(TensorLayoutKindNoLayout, StorageDataKindAny);
    ArmB::GeKernelRegisterer<OperatorKindBinary, true>::Register(device, placement);
    const auto support = device.KernelRegistry().begin()->second.isSupported;
    DnnOperator binary = OpOn(OperatorKindBinary, placement);
    EXPECT_TRUE(support(binary, {}));
    binary.inputs = {0, 1, 2, 3};
    binary.params.BinaryParams.binaryKind = 99;
    EXPECT_TRUE(support(binary, {}));
    EXPECT_FALSE(support(OpOn(OperatorKindUnary, placement), {}));
    // A Custom operator of type ID 4 counts as 260, not as Binary's 4.
    const DnnOperator custom4(DnnCustomOperatorPtr(new TypeOnlyCustomOp<4>()));
    const DnnOperator custom5(DnnCustomOperatorPtr(new TypeOnlyCustomOp<5>()));
    EXPECT_FALSE(support(custom4, {}));
    EXPECT_TRUE((DnnKernel<OperatorKindCustom, 4>::IsSupportOperator(custom4, {})));
    EXPECT_FALSE((DnnKernel<OperatorKindCustom, 4>::IsSupportOperator(custom5, {})));
}

// Made by the registry and dropped without Compile: primitives empty, no
// leak (the sanitizer leg checks).
TEST(ArmRegisterers, KernelsDroppedUncompiledReleaseCleanly) {
    DnnCpuDevice device;
    const DnnPhyscLayout placement = Cpu(TensorLayoutKindNoLayout, StorageDataKindAny);
    ArmB::GeKernelRegisterer<OperatorKindArgMaxMin, true>::Register(device, placement);
    ArmB::GeKernelRegisterer<OperatorKindBinary, true>::Register(device, placement);
    ArmB::GeKernelRegisterer<OperatorKindConcat, true>::Register(device, placement);
    ArmB::GeKernelRegisterer<OperatorKindPermute, true>::Register(device, placement);
    ArmB::GeKernelRegisterer<OperatorKindUnary, true>::Register(device, placement);
    ArmB::GeKernelRegisterer<OperatorKindWhere, true>::Register(device, placement);
    for (int kind : {OperatorKindArgMaxMin, OperatorKindBinary, OperatorKindConcat, OperatorKindPermute,
                     OperatorKindUnary, OperatorKindWhere}) {
        std::unique_ptr<DnnKernelBase> kernel(device.CreateKernel(OpOn(kind, placement)));
        EXPECT_TRUE(kernel != nullptr);
    }
    DnnCpuDevice blocked;
    ArmNCScB::GeKernelRegisterer<OperatorKindBinary, true>::Register(blocked, placement);
    std::unique_ptr<DnnKernelBase> kernel(blocked.CreateKernel(OpOn(OperatorKindBinary, placement)));
    EXPECT_TRUE(kernel != nullptr);
}

} // namespace arm_registerer_test
} // namespace test
} // namespace dnn
} // namespace kova
