// The registerers of the five reference namespaces, the registry's choice
// between data-kind entries, and the support test of the reference kernels.

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerResize2D.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCScB/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerResize2D.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerArgMaxMin.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCast.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConst.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConstOfShape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCumSum.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerExpand.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerFlatten.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerGather.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerGatherElements.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPermute.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerRange.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReLayout.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReduce.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReshape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerScatterND.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerShape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSlice.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSplit.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSqueeze.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerTile.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnsqueeze.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerWhere.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCS/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCS/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerSplit.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerDepthToSpace.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerSplit.h"
#include "Support/KvTestDynamicType.h"

namespace kova {
namespace dnn {
namespace test {
namespace registerer_test {

// Every placement in these tests is on the CPU; only the layout and the data kind vary.
DnnPhyscLayout Cpu(int layout, int dataKind) {
    return DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
}

// The operator has only its name, kind and placement set; the registry lookup and the support
// tests below use no parameters.
DnnOperator OpOn(int kind, const DnnPhyscLayout& placement) {
    DnnOperator op;
    op.name = "op";
    op.kind = kind;
    op.physcLayout = placement;
    return op;
}

// The class of the kernel the registry makes for `op`; "none" without one.
std::string KernelClassFor(const DnnCpuDevice& device, const DnnOperator& op) {
    // The unique_ptr owns whatever CreateKernel returns. DynamicType names the runtime class, so a
    // registry that made a different or base class gives a different name.
    std::unique_ptr<DnnKernelBase> kernel(device.CreateKernel(op));
    return kernel ? kova::test::DynamicType(*kernel).name() : "none";
}

template<typename K>
std::string ClassName() {
    // The name is implementation-defined; it is only compared with other typeid names from the
    // same binary.
    return typeid(K).name();
}

// One row per registerer: the registerer is called with a placement, and
// the registry then makes exactly that kernel class for an operator of the
// registerer's kind there.
struct RegistererRow {
    // The operator kind the registerer serves; the test builds its operators with it.
    int kind;
    // The static Register of one registerer instantiation: it takes the device to fill and the
    // placement to register under.
    void (*registerer)(DnnCpuDevice&, const DnnPhyscLayout&);
    // Expected runtime class, compared with what KernelClassFor returns.
    std::string className;
};

// A general registerer from namespace NS for KIND, expecting exactly the class NS::CLASS.
#define GE(NS, KIND, CLASS)                                                                                            \
    { KIND, &NS::GeKernelRegisterer<KIND, true>::Register, ClassName<NS::CLASS>() }
// A floating-point registerer, also templated on element type T, expecting NS::CLASS<T>; each FP
// kernel has one row for float and one for Float16.
#define FP(NS, KIND, CLASS, T)                                                                                         \
    { KIND, &NS::FpKernelRegisterer<KIND, T, true>::Register, ClassName<NS::CLASS<T>>() }

TEST(RefRegisterers, EachRegistersItsOwnKernelClass) {
    // Class names such as KerCrop recur across CpuRefB, CpuRefNCS, CpuRefNSC, CpuRefNCScB and
    // CpuRefNSCcB, so each row also checks that the namespace is the right one.
    const RegistererRow rows[] = {
        GE(CpuRefB, OperatorKindArgMaxMin, KerArgMaxMin),
        GE(CpuRefB, OperatorKindBinary, KerBinary),
        GE(CpuRefB, OperatorKindCast, KerCast),
        GE(CpuRefB, OperatorKindConcat, KerConcat),
        GE(CpuRefB, OperatorKindConst, KerConst),
        GE(CpuRefB, OperatorKindConstOfShape, KerConstOfShape),
        GE(CpuRefB, OperatorKindCrop, KerCrop),
        GE(CpuRefB, OperatorKindCumSum, KerCumSum),
        GE(CpuRefB, OperatorKindExpand, KerExpand),
        GE(CpuRefB, OperatorKindFlatten, KerFlatten),
        GE(CpuRefB, OperatorKindGather, KerGather),
        GE(CpuRefB, OperatorKindGatherElements, KerGatherElements),
        GE(CpuRefB, OperatorKindPad, KerPad),
        GE(CpuRefB, OperatorKindPermute, KerPermute),
        GE(CpuRefB, OperatorKindRange, KerRange),
        GE(CpuRefB, OperatorKindReduce, KerReduce),
        GE(CpuRefB, OperatorKindReLayout, KerReLayout),
        GE(CpuRefB, OperatorKindReshape, KerReshape),
        GE(CpuRefB, OperatorKindScatterND, KerScatterND),
        GE(CpuRefB, OperatorKindShape, KerShape),
        GE(CpuRefB, OperatorKindSlice, KerSlice),
        GE(CpuRefB, OperatorKindSplit, KerSplit),
        GE(CpuRefB, OperatorKindSqueeze, KerSqueeze),
        GE(CpuRefB, OperatorKindTile, KerTile),
        GE(CpuRefB, OperatorKindUnary, KerUnary),
        GE(CpuRefB, OperatorKindUnsqueeze, KerUnsqueeze),
        GE(CpuRefB, OperatorKindWhere, KerWhere),
        GE(CpuRefNCS, OperatorKindCrop, KerCrop),
        GE(CpuRefNCS, OperatorKindShuffleChannel, KerShuffleCh),
        GE(CpuRefNSC, OperatorKindCrop, KerCrop),
        GE(CpuRefNSC, OperatorKindShuffleChannel, KerShuffleCh),
        GE(CpuRefNSC, OperatorKindDepthToSpace, KerDepthToSpace),
        GE(CpuRefNCScB, OperatorKindBinary, KerBinary),
        GE(CpuRefNCScB, OperatorKindConcat, KerConcat),
        GE(CpuRefNCScB, OperatorKindCrop, KerCrop),
        GE(CpuRefNCScB, OperatorKindPad, KerPad),
        GE(CpuRefNCScB, OperatorKindShuffleChannel, KerShuffleCh),
        GE(CpuRefNCScB, OperatorKindSplit, KerSplit),
        GE(CpuRefNSCcB, OperatorKindConcat, KerConcat),
        GE(CpuRefNSCcB, OperatorKindPad, KerPad),
        GE(CpuRefNSCcB, OperatorKindSplit, KerSplit),
        FP(CpuRefNCS, OperatorKindResize2D, KerResize2D, float),
        FP(CpuRefNCS, OperatorKindResize2D, KerResize2D, KvFloat::Float16),
        FP(CpuRefNSC, OperatorKindResize2D, KerResize2D, float),
        FP(CpuRefNSC, OperatorKindResize2D, KerResize2D, KvFloat::Float16),
        FP(CpuRefNCS, OperatorKindCropAndResize, KerCropAndResize, float),
        FP(CpuRefNCS, OperatorKindCropAndResize, KerCropAndResize, KvFloat::Float16),
        FP(CpuRefNSC, OperatorKindCropAndResize, KerCropAndResize, float),
        FP(CpuRefNSC, OperatorKindCropAndResize, KerCropAndResize, KvFloat::Float16),
        FP(CpuRefNCScB, OperatorKindCropAndResize, KerCropAndResize, float),
        FP(CpuRefNCScB, OperatorKindCropAndResize, KerCropAndResize, KvFloat::Float16),
    };
    // Every row uses one placement, NHWC with Float16, whatever layout its namespace serves. What
    // is checked is that the registerer stores the placement unchanged, not that the placement
    // suits the kernel.
    const DnnPhyscLayout placement = Cpu(TensorLayoutKindNHWC, StorageDataKindFloat16);
    for (const RegistererRow& row : rows) {
        SCOPED_TRACE(row.className);
        // A fresh device for each row, so the registry holds only this registerer's entries.
        DnnCpuDevice device;
        row.registerer(device, placement);
        // The registerer adds exactly one entry.
        ASSERT_EQ(device.KernelRegistry().size(), 1u);
        int32_t key = 0;
        // The key the registry would compute for an operator of this kind and placement; it must
        // equal the stored entry's key.
        ASSERT_TRUE(DnnKernelKey::OfOperator(OpOn(row.kind, placement), key));
        EXPECT_EQ(device.KernelRegistry().begin()->first, key) << "the placement is taken unchanged";
        // Going through CreateKernel, and not just the stored entry, confirms that the lookup
        // reaches this registerer's class.
        EXPECT_EQ(KernelClassFor(device, OpOn(row.kind, placement)), row.className);
        // Every reference kernel's support test refuses the custom operator
        // whose kind key is 256 + 65279 = 65535, and takes its own kind.
        const auto support = device.KernelRegistry().begin()->second.isSupported;
        DnnOperator custom = OpOn(OperatorKindCustom, placement);
        custom.params.CustomParams.customOpTypeID = 65279;
        EXPECT_FALSE(support(custom, {}));
        EXPECT_TRUE(support(OpOn(row.kind, placement), {}));
        // Kind 0 or 1, whichever differs from the row's kind, so the support test is always asked
        // about a kind other than its own.
        EXPECT_FALSE(support(OpOn(row.kind == 0 ? 1 : 0, placement), {}));
    }
}

#undef GE
#undef FP

// Registering the same kind and placement twice leaves one entry. A registerer from another
// namespace with that key overwrites the entry instead of adding a second.
TEST(RefRegisterers, ALaterRegistrationReplacesAnEarlierOne) {
    DnnCpuDevice device;
    const DnnPhyscLayout anyKind = Cpu(TensorLayoutKindNCHW, StorageDataKindAny);
    CpuRefB::GeKernelRegisterer<OperatorKindCrop, true>::Register(device, anyKind);
    CpuRefB::GeKernelRegisterer<OperatorKindCrop, true>::Register(device, anyKind);
    EXPECT_EQ(device.KernelRegistry().size(), 1u);
    CpuRefNCS::GeKernelRegisterer<OperatorKindCrop, true>::Register(device, anyKind);
    EXPECT_EQ(device.KernelRegistry().size(), 1u);
    // The Int8 operator finds the entry registered with StorageDataKindAny, and the class made is
    // that of the last registration, CpuRefNCS::KerCrop.
    EXPECT_EQ(KernelClassFor(device, OpOn(OperatorKindCrop, Cpu(TensorLayoutKindNCHW, StorageDataKindInt8))),
              ClassName<CpuRefNCS::KerCrop>());
}

// An exact data-kind entry wins for its kind, whatever the order; other
// kinds fall back to the data-kind-0 entry.
TEST(RefRegisterers, ExactDataKindEntriesTakePrecedence) {
    DnnCpuDevice device;
    // Registered first, under Float32 exactly.
    CpuRefNCScB::GeKernelRegisterer<OperatorKindConcat, true>::Register(
        device, Cpu(TensorLayoutKindNCHW, StorageDataKindFloat32));
    // Registered second, under Any; the exact Float32 entry is still the one chosen below, so the
    // order of registration does not decide.
    CpuRefB::GeKernelRegisterer<OperatorKindConcat, true>::Register(device,
                                                                    Cpu(TensorLayoutKindNCHW, StorageDataKindAny));
    // Float32 has an exact entry, so its class is made.
    EXPECT_EQ(KernelClassFor(device, OpOn(OperatorKindConcat, Cpu(TensorLayoutKindNCHW, StorageDataKindFloat32))),
              ClassName<CpuRefNCScB::KerConcat>());
    // Int32 has no exact entry and falls back to the Any entry.
    EXPECT_EQ(KernelClassFor(device, OpOn(OperatorKindConcat, Cpu(TensorLayoutKindNCHW, StorageDataKindInt32))),
              ClassName<CpuRefB::KerConcat>());
    // The layout is part of the key: NHWC matches neither NCHW entry, even with the Any kind, so
    // no kernel is made.
    EXPECT_EQ(KernelClassFor(device, OpOn(OperatorKindConcat, Cpu(TensorLayoutKindNHWC, StorageDataKindInt32))),
              "none");
}

} // namespace registerer_test
} // namespace test
} // namespace dnn
} // namespace kova
