// The kernel base: binding and the tag, default memory requests, requests
// and aliases, weights shared or converted, tuning-tree access, error
// reports, and the defaults of the virtual operations.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DnnCompilationTestKernels.h"
#include "Foundation/KvFloat.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_kernel_base_test {

using ::kova::test::HalfValuesOf;
using ::kova::test::MakeHalfTensor;
using ::kova::test::MakeTensorOf;
using ::kova::test::ValuesOf;
using ConvKernel = FakeKernel<OperatorKindConv2D, 0, 1>;
using Requirement = KvMemory::MemoryRequirement<uint64_t>;

// Builds a read-write operand with the given logic shape and data kind, placed on the CPU in the
// given layout. B matters only to the channel-blocked layout: with B = 4, shape [1, 3, 2, 2] in
// fp32 is requested as 4 channels, 1 × 4 × 2 × 2 × 4 = 64 bytes.
DnnReadWriteOperand Operand(std::vector<int> shape, int dataKind, int layoutKind = TensorLayoutKindNoLayout,
                            int B = 0) {
    DnnReadWriteOperand operand;
    operand.tensorParams.dataKind = dataKind;
    operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    operand.physcLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, dataKind);
    operand.B = B;
    return operand;
}

// Shares the tensor's memory into a read-only operand; a refused share fails the calling test
// right here instead of leaving a weight without data.
DnnReadOnlyOperand Weight(const CPUTensor& values) {
    DnnReadOnlyOperand weight;
    EXPECT_TRUE(weight.ShareFrom(values));
    return weight;
}

// A weight of shape [0, 3]: no values to share.
DnnReadOnlyOperand EmptyWeight() {
    // Only the parameters are set, so the weight tests expect both LoadWeightTo and ShareWeightTo
    // to refuse this weight.
    DnnReadOnlyOperand weight;
    weight.tensorParams.dataKind = StorageDataKindFloat32;
    weight.tensorParams.logicShape = {0, 3};
    return weight;
}

// A compilation on an empty device and the operand lists of one operator.
class KernelBaseTest : public ::testing::Test {
protected:
    // mOperands is built over the two vectors, so operands assigned later by SetOperands or SetUp
    // are the ones Bind sees. Declaration order matters: mDevice precedes mCompilation and both
    // vectors precede mOperands, so each initialiser gets a constructed member.
    KernelBaseTest() : mCompilation(mDevice), mOperands(mReadWrite, mReadOnly) {}

    // Bind and the request calls write into mReqs, so each case first sizes it to the operand
    // list, with every request empty and every operand its own alias root; three operands give
    // aliases {0, 1, 2}.
    void SetOperands(std::vector<DnnReadWriteOperand> readWrite) {
        mReadWrite = std::move(readWrite);
        mReqs.rwOperandReqs.assign(mReadWrite.size(), Requirement{});
        mReqs.rwOperandAliases.resize(mReadWrite.size());
        for (size_t i = 0; i < mReadWrite.size(); ++i) mReqs.rwOperandAliases[i] = static_cast<int32_t>(i);
    }

    // Binds to this fixture's device, compilation, operator and operand lists; tests that check
    // the operator index pass their own instead of the default 3.
    bool Bind(DnnKernelBase& kernel, int32_t opIndex = 3) {
        return kernel.Bind(mDevice, mCompilation, mOp, opIndex, mOperands, mReqs);
    }

    DnnDevice<DnnDeviceKindCPU> mDevice;
    DnnCompilation mCompilation;
    std::vector<DnnReadWriteOperand> mReadWrite;
    std::vector<DnnReadOnlyOperand> mReadOnly;
    DnnOperandsRef mOperands;
    WorkMemoryReqs mReqs;
    // A Conv2D placed NCHW fp32 on the CPU and named conv1; once bound, its tag is conv1_5846000b.
    DnnOperator mOp = PlacedOp(OperatorKindConv2D, CpuPlacement(TensorLayoutKindNCHW, StorageDataKindFloat32), "conv1");
};

TEST_F(KernelBaseTest, BindStoresTheBindingTagAndThreadCount) {
    // Set before Bind: the kernel takes its thread count from the compilation options when it is
    // bound.
    DnnCompilationTestAccess::Options(mCompilation).threadCount = 4;
    SetOperands({Operand({1, 3, 4, 4}, StorageDataKindFloat32, TensorLayoutKindNCHW)});
    mOp.outputs = {0};
    ConvKernel kernel;
    // Unbound, the kernel reports operator index -1 and one thread.
    EXPECT_EQ(kernel.OpIndex(), -1);
    EXPECT_EQ(kernel.ThreadCount(), 1);
    ASSERT_TRUE(Bind(kernel, 7));
    // The tag is the operator name, an underscore and the operator's registry key in hex;
    // 0x5846000b is the key the registry test gives Conv2D NCHW CPU fp32.
    EXPECT_EQ(kernel.Tag(), "conv1_5846000b");
    EXPECT_EQ(kernel.OpIndex(), 7);
    EXPECT_EQ(kernel.ThreadCount(), 4);
    EXPECT_EQ(kernel.Device(), &mDevice);
    EXPECT_EQ(&kernel.Compilation(), &mCompilation);
    EXPECT_EQ(&kernel.Operator(), &mOp);
    EXPECT_EQ(kernel.DeviceKind(), DeviceKindCPU);
}

TEST_F(KernelBaseTest, CustomOperatorTagsCarryTheirKindKey) {
    struct Case {
        DnnOperator op;
        const char* tag;
    };
    const DnnPhyscLayout fp32 = CpuPlacement(TensorLayoutKindNoLayout, StorageDataKindFloat32);
    // Custom type IDs appear in the key's low 16 bits as ID + 256: 65279 gives 0xffff, and 65272
    // gives 65528 = 0xfff8. In the third case an empty name still takes the underscore, and the
    // key is printed without leading zeros.
    const Case cases[] = {
        {PlacedCustomOp<65279>(fp32, "prior"), "prior_5840ffff"},
        {PlacedCustomOp<65272>(CpuPlacement(TensorLayoutKindNoLayout, StorageDataKindInt8), "tri"), "tri_3040fff8"},
        {PlacedOp(OperatorKindArgMaxMin, DnnPhyscLayout(), ""), "_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // One kernel class serves every case, because the tag is built from the bound operator and
        // not from the kernel's own kind and type ID.
        FakeKernel<OperatorKindCustom, 65279, 1> kernel;
        mOp = c.op;
        ASSERT_TRUE(Bind(kernel));
        EXPECT_EQ(kernel.Tag(), c.tag);
    }
}

// An operator without a registry key (a custom type ID whose kind key would
// not fit in 16 bits) has no kernel; binding one anyway fails instead of
// tagging it with another operator's key.
TEST_F(KernelBaseTest, OperatorsWithoutAKeyDoNotBind) {
    // Type ID 65280 gives kind key 65280 + 256 = 65536, one past 16 bits.
    mOp = PlacedCustomOp<65280>(CpuPlacement(TensorLayoutKindNoLayout, StorageDataKindFloat32), "big");
    SetOperands({});
    FakeKernel<OperatorKindCustom, 65279, 1> kernel;
    EXPECT_FALSE(Bind(kernel));
}

TEST_F(KernelBaseTest, DefaultRequestsCoverEveryOutput) {
    struct Case {
        const char* what;
        DnnReadWriteOperand output;
        uint64_t bytes;
    };
    // Request = element count × element size, aligned to 64: [2, 3] fp32 is 6 × 4 = 24, [1, 3, 2,
    // 2] fp16 is 12 × 2 = 24, and [5, 7] s8 is 35 bytes. A shape with an unknown or empty
    // dimension gets 256 bytes instead of a computed size.
    const Case cases[] = {
        {"rank 0 fp32: one element", Operand({}, StorageDataKindFloat32), 4},
        {"dense fp32", Operand({2, 3}, StorageDataKindFloat32), 24},
        {"dense fp16 NCHW", Operand({1, 3, 2, 2}, StorageDataKindFloat16, TensorLayoutKindNCHW), 24},
        {"s8", Operand({5, 7}, StorageDataKindInt8), 35},
        {"channel-blocked pads channels to whole blocks",
         Operand({1, 3, 2, 2}, StorageDataKindFloat32, TensorLayoutKindNCHWcB, 4), 64},
        {"unknown dimension", Operand({2, -1}, StorageDataKindFloat32), 256},
        {"empty dimension", Operand({0, 5}, StorageDataKindFloat32), 256},
        // Mend: the product of two unknown dimensions is positive; the request
        // is still the unknown-shape size, never one element.
        {"two unknown dimensions", Operand({-1, -1}, StorageDataKindFloat32), 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Operand 0 is not an output, and the same operand is used twice as an output, so the
        // check covers each output position and not just the first.
        SetOperands({Operand({1}, StorageDataKindFloat32), c.output, c.output});
        mOp.outputs = {1, 2};
        ConvKernel kernel;
        ASSERT_TRUE(Bind(kernel));
        // Bind requests memory only for the operator's outputs.
        EXPECT_EQ(mReqs.rwOperandReqs[0].size, 0u);
        for (int i : {1, 2}) {
            EXPECT_EQ(mReqs.rwOperandReqs[i].size, c.bytes);
            EXPECT_EQ(mReqs.rwOperandReqs[i].alignment, 64u);
        }
    }
}

TEST_F(KernelBaseTest, BindFailsWhenADefaultRequestCannotBeFormed) {
    struct Case {
        const char* what;
        std::vector<DnnReadWriteOperand> operands;
        std::vector<int> outputs;
    };
    // In each case no output size can be formed: an index outside the operand list, a wildcard
    // data kind with no element size, or a byte count too large for 64 bits (65536^4 = 2^64 int64
    // elements alone).
    const Case cases[] = {
        {"output index outside the list", {Operand({2}, StorageDataKindFloat32)}, {1}},
        {"negative output index", {Operand({2}, StorageDataKindFloat32)}, {-1}},
        {"data kind *", {Operand({2}, StorageDataKindAny)}, {0}},
        {"data kind fp*", {Operand({2}, StorageDataKindAnyFloat)}, {0}},
        // Mend: the byte count would wrap to a small size; Bind fails instead.
        {"byte count overflows 64 bits", {Operand({65536, 65536, 65536, 65536}, StorageDataKindInt64)}, {0}},
        {"byte count overflows at the element size",
         {Operand({2147483647, 2147483647, 2147483647, 2}, StorageDataKindFloat64)},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetOperands(c.operands);
        mOp.outputs = c.outputs;
        ConvKernel kernel;
        EXPECT_FALSE(Bind(kernel));
        // A refused Bind leaves every request at zero size.
        for (const Requirement& req : mReqs.rwOperandReqs) EXPECT_EQ(req.size, 0u);
    }
    // No outputs: nothing to request.
    SetOperands({});
    mOp.outputs = {};
    ConvKernel kernel;
    EXPECT_TRUE(Bind(kernel));
}

TEST_F(KernelBaseTest, RepeatedRequestWarnsOnceAndKeepsTheLast) {
    SetOperands({Operand({2}, StorageDataKindFloat32), Operand({2}, StorageDataKindFloat32)});
    ConvKernel kernel;
    ASSERT_TRUE(Bind(kernel));
    LogCapture log;
    // Requests are {size, alignment}; the first request for operand 1 is taken silently.
    EXPECT_TRUE(kernel.RequireRWOperandMemoryPlan(1, {100, 16}));
    EXPECT_TRUE(log.Warnings().empty());
    // A second request for the same operand replaces the first and logs exactly one warning.
    EXPECT_TRUE(kernel.RequireRWOperandMemoryPlan(1, {300, 128}));
    ASSERT_EQ(log.Warnings().size(), 1u);
    EXPECT_EQ(log.Warnings()[0],
              "readWriteOperand[1] requires memory more than once, only the last requirement will be kept");
    EXPECT_EQ(mReqs.rwOperandReqs[1].size, 300u);
    EXPECT_EQ(mReqs.rwOperandReqs[1].alignment, 128u);

    // Indexes outside the two operands are refused without logging, so the warning count stays 1.
    EXPECT_FALSE(kernel.RequireRWOperandMemoryPlan(-1, {8, 64}));
    EXPECT_FALSE(kernel.RequireRWOperandMemoryPlan(2, {8, 64}));
    EXPECT_EQ(log.Warnings().size(), 1u);
}

TEST(KernelBaseUnbound, TakesOnlyEmptyRequestsAndNoAliases) {
    ConvKernel kernel;
    // Unbound, the kernel has no request list: a zero-size request is accepted at any index, even
    // 12345, whatever its alignment, and a request with a size is refused.
    EXPECT_TRUE(kernel.RequireRWOperandMemoryPlan(0, {0, 64}));
    EXPECT_TRUE(kernel.RequireRWOperandMemoryPlan(12345, {0, 0}));
    EXPECT_FALSE(kernel.RequireRWOperandMemoryPlan(0, {1, 64}));
    // While unbound, the kernel also refuses aliases and both weight calls.
    EXPECT_FALSE(kernel.RequireRWOperandAlias(0, 0));
    CPUTensor tensor;
    EXPECT_FALSE(kernel.ShareWeightTo(tensor, 0));
    EXPECT_FALSE(kernel.LoadWeightTo(tensor, 0, StorageDataKindAny));
}

TEST(KernelBaseDeathTest, UnboundOperatorAndCompilationAreBrokenInvariants) {
    ConvKernel kernel;
    // These accessors return references, so on an unbound kernel they fail a check whose message
    // names the unset member pointer.
    KV_EXPECT_CHECK_FAILURE(kernel.Operator(), "mpOperator");
    KV_EXPECT_CHECK_FAILURE(kernel.Compilation(), "mpDnnCompilation");
}

TEST_F(KernelBaseTest, AliasesStoreTheRootOfTheTarget) {
    SetOperands(std::vector<DnnReadWriteOperand>(7, Operand({2}, StorageDataKindFloat32)));
    ConvKernel kernel;
    ASSERT_TRUE(Bind(kernel));
    // 3 → 1, then 5 → 3: operand 5 stores 3's root, 1, and not 3 itself, so each entry points
    // straight at a root.
    ASSERT_TRUE(kernel.RequireRWOperandAlias(3, 1));
    ASSERT_TRUE(kernel.RequireRWOperandAlias(5, 3));
    EXPECT_EQ(mReqs.rwOperandAliases, (std::vector<int32_t>{0, 1, 2, 1, 4, 1, 6}));
    // A root aliased to itself stays a root.
    EXPECT_TRUE(kernel.RequireRWOperandAlias(4, 4));
    EXPECT_EQ(mReqs.rwOperandAliases[4], 4);

    // Indexes outside 0..6 on either side are refused, and a refusal leaves the table exactly as
    // it was.
    const std::vector<int32_t> before = mReqs.rwOperandAliases;
    struct Refused {
        int32_t operand;
        int32_t target;
    };
    for (const Refused& r : {Refused{-1, 0}, Refused{7, 0}, Refused{2, -1}, Refused{2, 7}}) {
        SCOPED_TRACE(std::to_string(r.operand) + " -> " + std::to_string(r.target));
        EXPECT_FALSE(kernel.RequireRWOperandAlias(r.operand, r.target));
    }
    EXPECT_EQ(mReqs.rwOperandAliases, before);
}

// An operand that other operands already use as their root, aliased to a new
// target: they follow it, so every entry stays a root and the planner counts
// their reads against the memory they share.
TEST_F(KernelBaseTest, AliasingARootMovesItsAliasesAlong) {
    SetOperands(std::vector<DnnReadWriteOperand>(4, Operand({2}, StorageDataKindFloat32)));
    ConvKernel kernel;
    ASSERT_TRUE(Bind(kernel));
    // After this, 2 is the root of 3. Aliasing 2 to 0 next must carry 3 along, giving {0, 1, 0, 0}
    // rather than {0, 1, 0, 2}.
    ASSERT_TRUE(kernel.RequireRWOperandAlias(3, 2));
    ASSERT_TRUE(kernel.RequireRWOperandAlias(2, 0));
    EXPECT_EQ(mReqs.rwOperandAliases, (std::vector<int32_t>{0, 1, 0, 0}));
}

TEST_F(KernelBaseTest, DamagedAliasChainsAreRefused) {
    SetOperands(std::vector<DnnReadWriteOperand>(3, Operand({2}, StorageDataKindFloat32)));
    ConvKernel kernel;
    ASSERT_TRUE(Bind(kernel));
    mReqs.rwOperandAliases = {1, 0, 2}; // a cycle without root
    // Following target 0 leads 0 → 1 → 0 without reaching an entry that is its own root, so no
    // root can be stored.
    EXPECT_FALSE(kernel.RequireRWOperandAlias(2, 0));
    mReqs.rwOperandAliases = {5, 1, 2}; // a step out of range
    EXPECT_FALSE(kernel.RequireRWOperandAlias(2, 0));
    // Both refusals leave operand 2's own entry untouched.
    EXPECT_EQ(mReqs.rwOperandAliases[2], 2);
}

// SetUp adds four read-only weights and binds the kernel; the tests then ask for weights by
// position in mOp.weights, which maps each position to a read-only index.
class KernelWeightTest : public KernelBaseTest {
protected:
    void SetUp() override {
        // 65504 is the largest finite fp16 value, and 1e-3 is not exact in fp16, so the conversion
        // test covers both range and rounding.
        mFp32 = MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, {1.f, -2.5f, 3.25f, 65504.f, 1e-3f, 0.f});
        mReadOnly = {Weight(mFp32), EmptyWeight(), Weight(MakeHalfTensor({3}, {0.5f, -1.f, 2.f})),
                     Weight(MakeTensorOf<int8_t>({2}, StorageDataKindInt8, {1, -1}))};
        // Weight positions: 0 -> fp32, 1 -> empty, 2 -> fp16, 3 -> s8, 4 -> index outside the list.
        mOp.weights = {0, 1, 2, 3, 9};
        // No read-write operands: this fixture exercises only weights.
        SetOperands({});
        ASSERT_TRUE(Bind(mKernel));
    }

    CPUTensor mFp32;
    ConvKernel mKernel;
};

TEST_F(KernelWeightTest, OwnKindSharesTheBlock) {
    // StorageDataKindAny and the weight's own kind both mean no conversion, so both share the
    // block.
    for (EStorageDataKind kind : {StorageDataKindAny, StorageDataKindFloat32}) {
        SCOPED_TRACE(kind);
        // Read before each load, so the check counts only the owner that this load adds.
        const int owners = mReadOnly[0].data.Memory().RefCount();
        CPUTensor tensor;
        ASSERT_TRUE(mKernel.LoadWeightTo(tensor, 0, kind));
        EXPECT_EQ(tensor.Data(), mReadOnly[0].data.Data());
        EXPECT_EQ(mReadOnly[0].data.Memory().RefCount(), owners + 1);
        EXPECT_EQ(tensor.DataKind(), StorageDataKindFloat32);
        EXPECT_TRUE(tensor.HasShape(TensorShape{2, 3}));
        // Strides {3, 1}: the shared tensor is dense and row-major over [2, 3].
        EXPECT_EQ(tensor.Strides()[0], 3);
        EXPECT_EQ(tensor.Strides()[1], 1);
    }
    const int owners = mReadOnly[0].data.Memory().RefCount();
    CPUTensor shared;
    // ShareWeightTo takes no target kind and shares in the same way as a load in the weight's own
    // kind.
    ASSERT_TRUE(mKernel.ShareWeightTo(shared, 0));
    EXPECT_EQ(shared.Data(), mReadOnly[0].data.Data());
    EXPECT_EQ(mReadOnly[0].data.Memory().RefCount(), owners + 1);
}

TEST_F(KernelWeightTest, FloatWeightsConvertToDenseAlignedTensors) {
    CPUTensor half;
    // Converting gives a new block that is fully packed and 64-byte aligned, with each value
    // rounded as KvFloat::Float16 rounds it.
    ASSERT_TRUE(mKernel.LoadWeightTo(half, 0, StorageDataKindFloat16));
    EXPECT_NE(half.Data(), mReadOnly[0].data.Data());
    EXPECT_EQ(half.DataKind(), StorageDataKindFloat16);
    EXPECT_TRUE(half.HasShape(TensorShape{2, 3}));
    EXPECT_TRUE(half.IsFullyPacked());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(half.Data()) % 64, 0u);
    const std::vector<float> source = ValuesOf<float>(mFp32);
    const std::vector<float> converted = HalfValuesOf(half);
    ASSERT_EQ(converted.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        EXPECT_EQ(converted[i], static_cast<float>(KvFloat::Float16(source[i]))) << i;
    }

    CPUTensor single;
    // Position 2 holds the fp16 weight; widening it to fp32 reproduces its values exactly.
    ASSERT_TRUE(mKernel.LoadWeightTo(single, 2, StorageDataKindFloat32));
    EXPECT_EQ(single.DataKind(), StorageDataKindFloat32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(single.Data()) % 64, 0u);
    EXPECT_EQ(ValuesOf<float>(single), (std::vector<float>{0.5f, -1.f, 2.f}));
}

TEST_F(KernelWeightTest, RefusedWeightsAndTargets) {
    struct Case {
        const char* what;
        uint64_t position;
        EStorageDataKind target;
    };
    // Refused: integer and fp64 targets, an integer source, the empty weight, position 4 whose
    // read-only index 9 is past the four weights, and positions 5 and UINT64_MAX, which are past
    // the five entries of mOp.weights.
    const Case cases[] = {
        {"fp32 to s8", 0, StorageDataKindInt8},
        {"fp32 to fp64", 0, StorageDataKindFloat64},
        {"s8 to fp32: only float sources convert", 3, StorageDataKindFloat32},
        {"empty weight, own kind", 1, StorageDataKindAny},
        {"empty weight, converted", 1, StorageDataKindFloat16},
        {"read-only index outside the list", 4, StorageDataKindAny},
        {"position past the weights", 5, StorageDataKindAny},
        {"position far past the weights", UINT64_MAX, StorageDataKindAny},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPUTensor tensor;
        EXPECT_FALSE(mKernel.LoadWeightTo(tensor, c.position, c.target));
        // A refused load leaves the tensor without data.
        EXPECT_EQ(tensor.Data(), nullptr);
    }
    // ShareWeightTo refuses the same empty and out-of-range positions.
    for (uint64_t position : {uint64_t{1}, uint64_t{4}, uint64_t{5}}) {
        CPUTensor tensor;
        EXPECT_FALSE(mKernel.ShareWeightTo(tensor, position)) << position;
    }
}

TEST_F(KernelBaseTest, TuningTreesLiveUnderTheTag) {
    SetOperands({});
    ConvKernel kernel;
    ASSERT_TRUE(Bind(kernel));
    // Until it is touched, the kernel's tree is the shared dummy and the compilation's tuning
    // table has no entries.
    EXPECT_EQ(&kernel.GetDefaultTuningParamsTree(), &KvTuning::TuningParamsTree::DummyTree());
    EXPECT_TRUE(kernel.GetTuningTable().table.empty());
    // Touching creates the tree in the compilation's tuning table, stored under the kernel's tag.
    kernel.TouchDefaultTuningParamsTree().params = {1, 2, 3};
    ASSERT_EQ(mCompilation.GetTuningTable().table.count("conv1_5846000b"), 1u);
    EXPECT_EQ(kernel.GetDefaultTuningParamsTree().params, (std::vector<uint8_t>{1, 2, 3}));
    // Touching again keeps what is there.
    EXPECT_EQ(kernel.TouchDefaultTuningParamsTree().params.size(), 3u);
}

TEST_F(KernelBaseTest, ErrorReportsNameTheOperator) {
    SetOperands({});
    ConvKernel kernel;
    ASSERT_TRUE(Bind(kernel, 12));
    LogCapture log;
    // Each message is prefixed with the bound operator index; the expected list shows that a null
    // message logs nothing.
    kernel.ReportCompileError("weights missing");
    kernel.ReportExecuteError("bad shape");
    kernel.ReportCompileError(nullptr);
    kernel.ReportExecuteError(nullptr);
    EXPECT_EQ(log.Errors(), (std::vector<std::string>{"Op[12] Kernel compile error: weights missing",
                                                      "Op[12] Kernel execute error: bad shape"}));
    // An unbound kernel reports its index as -1.
    ConvKernel unbound;
    log.Clear();
    unbound.ReportCompileError("x");
    EXPECT_EQ(log.Errors(), (std::vector<std::string>{"Op[-1] Kernel compile error: x"}));
}

TEST(KernelBaseDefaults, TuneIsOneExecute) {
    DnnWorkspace workspace;
    // For either Execute result, Tune runs Execute once and returns its result; Reshape then
    // succeeds without running Execute again.
    for (bool result : {true, false}) {
        ConvKernel kernel;
        kernel.mExecuteResult = result;
        EXPECT_EQ(kernel.Tune(workspace), result);
        EXPECT_EQ(kernel.mExecutions, 1);
        EXPECT_TRUE(kernel.Reshape(workspace));
        EXPECT_EQ(kernel.mExecutions, 1);
    }
    ConvKernel kernel;
    std::vector<DnnReadWriteOperand> readWrite;
    std::vector<DnnReadOnlyOperand> readOnly;
    // The default Compile succeeds on an unbound kernel with empty operand lists and default
    // options.
    EXPECT_TRUE(kernel.Compile(DnnOperandsRef(readWrite, readOnly), DnnCompilationOptions()));
}

} // namespace dnn_kernel_base_test
} // namespace test
} // namespace dnn
} // namespace kova
