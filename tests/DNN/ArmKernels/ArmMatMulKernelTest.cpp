// The ARM matrix-product kernels (MatMul, FullyConnected): every product
// against numpy.matmul in float64 over a shape table (broadcast batches,
// rank-1 operands, tile edges) for both element types, both thread paths and
// every constant/run-time split; the GEMMs they create and run, seen through
// the GEMM observer; the per-workspace GEMM lists of a run-time B; their
// refusals; and two inference sessions of one compiled model running at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerFullCon.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerMatMul.h"
#include "DNN/GraphTrans/GtTestGraph.h"
#include "DNN/KvDnnInference.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_matmul_kernel_test {

using ::kova::test::ArmKernelCase;
using ::kova::test::CompareContext;
using ::kova::test::MakeHalfTensor;
using ::kova::test::MakeTensorOf;
using ::kova::test::RandomTensor;
using ::kova::test::ToleranceFor;
using ::kova::test::ValuesMatch;
using ::kova::test::WidenedValues;

constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
constexpr EStorageDataKind kF16 = StorageDataKindFloat16;
constexpr uint32_t kNeonFp16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;

// Which operands are run-time inputs; the others are weights.
enum class Sides { RunTimeA, RunTimeBoth, RunTimeB };

const char* SidesName(Sides sides) {
    switch (sides) {
    case Sides::RunTimeA: return "A run-time, B constant";
    case Sides::RunTimeBoth: return "A and B run-time";
    default: return "A constant, B run-time";
    }
}

CPUTensor TensorOfKind(const std::vector<int>& shape, const std::vector<float>& values, EStorageDataKind kind) {
    return kind == kF16 ? MakeHalfTensor(shape, values) : MakeTensorOf<float>(shape, kF32, values);
}

// A MatMul case on the ARM kernel's tester: the operands placed as `sides`
// says, the fused activation given.
ArmKernelCase MatMulCase(const CPUTensor& a, const CPUTensor& b, Sides sides, int threads,
                         int activation = ActivationKindNone) {
    ArmKernelCase c(OperatorKindMatMul);
    const bool dynamicA = sides != Sides::RunTimeB;
    const bool dynamicB = sides != Sides::RunTimeA;
    if (dynamicA) c.Input(a);
    if (dynamicB) c.Input(b);
    if (!dynamicA) c.Weight(a);
    if (!dynamicB) c.Weight(b);
    c.Output(a.DataKind()).Threads(threads).Features(kNeonFp16).Params([=](DnnOperator& op) {
        op.params.MatMulParams = {{activation, 0.0f, 0.0f}, dynamicA ? 1 : 0, dynamicB ? 1 : 0};
    });
    return c;
}

// Everything the observer saw, in the order it saw it (work items of the
// parallel path report from their worker threads).
class GemmRecorder : public ArmB::ArmGemmObserver {
public:
    struct Created {
        ArmB::GemmCreation creation;
        std::vector<float> slopes; // fp32 kernels' activation weights
    };

    void OnCreate(const DnnKernelBase&, const ArmB::GemmCreation& creation) override {
        std::lock_guard<std::mutex> lock(mMutex);
        Created made{creation, {}};
        const float* slopes = static_cast<const float*>(creation.actWeights);
        if (mFloatSlopes && slopes != nullptr) made.slopes.assign(slopes, slopes + creation.actWeightCount);
        mCreated.push_back(made);
    }
    bool OnExecute(const DnnKernelBase&, const ArmB::GemmCall& call) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(call);
        return call.cMatrix != mFailOutput;
    }

    // Creations by GEMM index, calls by output matrix.
    std::vector<Created> Creations() const {
        std::vector<Created> out = mCreated;
        std::stable_sort(out.begin(), out.end(),
                         [](const Created& x, const Created& y) { return x.creation.gemm < y.creation.gemm; });
        return out;
    }
    std::vector<ArmB::GemmCall> Calls() const {
        std::vector<ArmB::GemmCall> out = mCalls;
        std::stable_sort(out.begin(), out.end(),
                         [](const ArmB::GemmCall& x, const ArmB::GemmCall& y) { return x.cMatrix < y.cMatrix; });
        return out;
    }
    void Clear() {
        mCreated.clear();
        mCalls.clear();
    }

    int64_t mFailOutput = -1; // the output matrix whose GEMM run fails
    bool mFloatSlopes = true;

private:
    std::mutex mMutex;
    std::vector<Created> mCreated;
    std::vector<ArmB::GemmCall> mCalls;
};

// ---------------------------------------------------------------------------
// numpy.matmul over the shape table.

struct NumpyCase {
    std::string name;
    std::vector<int> aShape, bShape, cShape;
    std::vector<float> a, b, c;
};

bool LoadArray(const std::string& file, std::vector<int>& shape, std::vector<float>& values) {
    ::kova::test::NpyArray array;
    if (!::kova::test::LoadNpy(::kova::test::TestDataPath(KOVA_TEST_DATA_DIR, file), array)) return false;
    EXPECT_EQ(array.dtype, "<f4") << file;
    shape.assign(array.shape.begin(), array.shape.end());
    values = array.As<float>();
    return true;
}

std::vector<NumpyCase> NumpyCases() {
    std::vector<NumpyCase> cases;
    std::ifstream list(::kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "arm_matmul_cases.txt"));
    for (std::string name; list >> name;) {
        NumpyCase c;
        c.name = name;
        if (!LoadArray(name + "_a.npy", c.aShape, c.a) || !LoadArray(name + "_b.npy", c.bShape, c.b) ||
            !LoadArray(name + "_c.npy", c.cShape, c.c)) {
            break;
        }
        cases.push_back(c);
    }
    return cases;
}

::testing::AssertionResult MatchesNumpy(const CPUTensor& got, const NumpyCase& c, EStorageDataKind kind) {
    if (got.DataKind() != kind) return ::testing::AssertionFailure() << "output kind " << int(got.DataKind());
    std::vector<int> shape(got.Shape().begin(), got.Shape().end());
    if (shape != c.cShape) return ::testing::AssertionFailure() << "output shape " << ::testing::PrintToString(shape);
    const int k = c.aShape.back();
    CompareContext context;
    context.shape.assign(c.cShape.begin(), c.cShape.end());
    context.kind = kind;
    context.what = c.name;
    // Each element is a sum of K products.
    return ValuesMatch(WidenedValues(got), ::kova::test::Widened(c.c), ToleranceFor(kind).Scaled(k), context);
}

void RunNumpyTable(EStorageDataKind kind) {
    const std::vector<NumpyCase> cases = NumpyCases();
    ASSERT_FALSE(cases.empty()) << "no reference cases";
    for (const NumpyCase& c : cases) {
        const CPUTensor a = TensorOfKind(c.aShape, c.a, kind);
        const CPUTensor b = TensorOfKind(c.bShape, c.b, kind);
        for (const Sides sides : {Sides::RunTimeA, Sides::RunTimeBoth, Sides::RunTimeB}) {
            for (const int threads : {1, 2}) {
                SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.aShape) + " x " +
                             ::testing::PrintToString(c.bShape) + ", " + SidesName(sides) + ", " +
                             std::to_string(threads) + " threads");
                const ArmKernelCase::Outcome outcome =
                    kind == kF16 ? MatMulCase(a, b, sides, threads).Run<ArmB::KerMatMul<KvFloat::Float16>>()
                                 : MatMulCase(a, b, sides, threads).Run<ArmB::KerMatMul<float>>();
                ASSERT_TRUE(outcome.status.IsOk()) << outcome.status.FullDesc();
                EXPECT_EQ(outcome.path, ArmKernelPathPrimitive);
                ASSERT_EQ(outcome.outputs.size(), 1u);
                EXPECT_TRUE(MatchesNumpy(outcome.outputs[0], c, kind));
            }
        }
    }
}

TEST(ArmMatMulKernel, MatchesNumpyFp32) {
    RunNumpyTable(kF32);
}

TEST(ArmMatMulKernel, MatchesNumpyFp16) {
    KV_SKIP_WITHOUT_FP16();
    RunNumpyTable(kF16);
}

// ---------------------------------------------------------------------------
// The GEMMs each shape makes and runs.

struct Call {
    int gemm;
    int rows;
    int64_t aMatrix, bMatrix, cMatrix;
};

struct GemmPlanRow {
    std::string name;
    std::vector<int> a, b;
    Sides sides;
    int threads;
    std::vector<int> typicalM; // per created GEMM, by GEMM index
    bool singleThreaded;       // how every GEMM was created
    std::vector<Call> calls;   // by output matrix
    std::vector<int> out;
};

std::vector<Call> EveryOutput(int batch, int rows, const std::function<Call(int)>& call) {
    std::vector<Call> calls;
    for (int i = 0; i < batch; ++i) {
        Call c = call(i);
        c.rows = rows;
        calls.push_back(c);
    }
    return calls;
}

std::vector<GemmPlanRow> GemmPlanRows() {
    std::vector<GemmPlanRow> rows;
    // One B: one GEMM planned for all 6 rows, run once over them.
    rows.push_back({"A [2,3,4] x constant B [4,5]", {2, 3, 4}, {4, 5}, Sides::RunTimeA, 1, {6}, false,
                    {{0, 6, 0, 0, 0}}, {2, 3, 5}});
    // Three B matrices on one thread: GEMMs 0, 1, 2, each against A matrix 0.
    rows.push_back({"A [4] x constant B [3,4,5], 1 thread", {4}, {3, 4, 5}, Sides::RunTimeA, 1, {1, 1, 1}, true,
                    EveryOutput(3, 1, [](int i) { return Call{i, 0, 0, i, i}; }), {3, 5}});
    // Both run-time at two threads: two work items, each its own GEMM.
    rows.push_back({"A [2,3,4] x run-time B [2,4,5], 2 threads", {2, 3, 4}, {2, 4, 5}, Sides::RunTimeBoth, 2, {3, 3},
                    true, EveryOutput(2, 3, [](int i) { return Call{i, 0, i, i, i}; }), {2, 3, 5}});
    // Six prepared GEMMs; output matrix 4 takes A matrix 1 and GEMM 4.
    rows.push_back({"A [3,3,4] x constant B [2,3,4,5]", {3, 3, 4}, {2, 3, 4, 5}, Sides::RunTimeA, 1,
                    std::vector<int>(6, 3), true, EveryOutput(6, 3, [](int i) { return Call{i, 0, i % 3, i, i}; }),
                    {2, 3, 3, 5}});
    rows.push_back({"A [3,3,4] x constant B [2,3,4,5], 2 threads", {3, 3, 4}, {2, 3, 4, 5}, Sides::RunTimeA, 2,
                    std::vector<int>(6, 3), true, EveryOutput(6, 3, [](int i) { return Call{i, 0, i % 3, i, i}; }),
                    {2, 3, 3, 5}});
    // An A axis of size 1 stays at 0: output matrix i takes A matrix i / 2
    // (i mod 3 would pair A matrix 2 with output 2). One thread: the one
    // cache GEMM is made again for each B matrix.
    rows.push_back({"A [3,1,2,4] x run-time B [3,2,4,5], 1 thread", {3, 1, 2, 4}, {3, 2, 4, 5}, Sides::RunTimeBoth,
                    1, std::vector<int>(6, 2), true,
                    EveryOutput(6, 2, [](int i) { return Call{0, 0, i / 2, i, i}; }), {3, 2, 2, 5}});
    // A B axis of size 1: B matrix i / 2 serves outputs i; its work item runs
    // both with the one GEMM.
    rows.push_back({"A [3,2,2,4] x constant B [3,1,4,5], 2 threads", {3, 2, 2, 4}, {3, 1, 4, 5}, Sides::RunTimeA, 2,
                    std::vector<int>(3, 2), true,
                    EveryOutput(6, 2, [](int i) { return Call{i / 2, 0, i, i / 2, i}; }), {3, 2, 2, 5}});
    rows.push_back({"A [3,2,2,4] x run-time B [3,1,4,5], 2 threads", {3, 2, 2, 4}, {3, 1, 4, 5}, Sides::RunTimeBoth,
                    2, std::vector<int>(3, 2), true,
                    EveryOutput(6, 2, [](int i) { return Call{i / 2, 0, i, i / 2, i}; }), {3, 2, 2, 5}});
    return rows;
}

TEST(ArmMatMulKernel, CreatesAndRunsTheGemmsOfEachShape) {
    for (const GemmPlanRow& row : GemmPlanRows()) {
        SCOPED_TRACE(row.name);
        const CPUTensor a = RandomTensor(row.a, kF32, 11);
        const CPUTensor b = RandomTensor(row.b, kF32, 12);
        GemmRecorder recorder;
        ArmB::ArmGemmObserverScope scope(recorder);
        const ArmKernelCase c = MatMulCase(a, b, row.sides, row.threads);
        const ArmKernelCase::Outcome outcome = c.Run<ArmB::KerMatMul<float>>();
        ASSERT_TRUE(outcome.status.IsOk()) << outcome.status.FullDesc();
        EXPECT_EQ(std::vector<int>(outcome.outputs[0].Shape().begin(), outcome.outputs[0].Shape().end()), row.out);

        const std::vector<GemmRecorder::Created> created = recorder.Creations();
        ASSERT_EQ(created.size(), row.typicalM.size());
        for (size_t g = 0; g < created.size(); ++g) {
            const ArmB::GemmCreation& made = created[g].creation;
            // The one run-time GEMM of the one-thread path is made for the
            // first B matrix and given each next one in its own buffers.
            const bool oneRunTimeGemm = row.threads == 1 && row.sides != Sides::RunTimeA;
            EXPECT_EQ(made.gemm, oneRunTimeGemm ? 0 : int(g));
            EXPECT_EQ(made.replaced, oneRunTimeGemm && g > 0);
            EXPECT_EQ(made.typicalM, row.typicalM[g]);
            EXPECT_EQ(made.singleThreaded, row.singleThreaded);
            EXPECT_EQ(made.actWeightCount, 0);
        }
        const std::vector<ArmB::GemmCall> calls = recorder.Calls();
        ASSERT_EQ(calls.size(), row.calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE("output matrix " + std::to_string(i));
            EXPECT_EQ(calls[i].gemm, row.calls[i].gemm);
            EXPECT_EQ(calls[i].rows, row.calls[i].rows);
            EXPECT_EQ(calls[i].aMatrix, row.calls[i].aMatrix);
            EXPECT_EQ(calls[i].bMatrix, row.calls[i].bMatrix);
            EXPECT_EQ(calls[i].cMatrix, row.calls[i].cMatrix);
        }
        recorder.Clear();
        EXPECT_TRUE(c.MatchesReference<ArmB::KerMatMul<float>>(ArmKernelPathPrimitive));
    }
}

// Two work items at two threads: the run succeeds only when both computed
// their matrix; a failing one does not stop the other.
TEST(ArmMatMulKernel, ParallelRunFailsWhenOneWorkItemFails) {
    const CPUTensor a = RandomTensor({2, 3, 4}, kF32, 21);
    const CPUTensor b = RandomTensor({2, 4, 5}, kF32, 22);
    for (const int64_t failing : {0, 1}) {
        SCOPED_TRACE("failing output matrix " + std::to_string(failing));
        GemmRecorder recorder;
        recorder.mFailOutput = failing;
        ArmB::ArmGemmObserverScope scope(recorder);
        const ArmKernelCase::Outcome outcome =
            MatMulCase(a, b, Sides::RunTimeBoth, 2).Run<ArmB::KerMatMul<float>>();
        EXPECT_FALSE(outcome.status.IsOk());
        EXPECT_EQ(outcome.path, ArmKernelPathRefused);
        EXPECT_EQ(recorder.Calls().size(), 2u);
    }
}

TEST(ArmMatMulKernel, FusedReluGivesMaxOfZeroAndTheProduct) {
    const CPUTensor a = RandomTensor({2, 5, 9}, kF32, 31);
    for (const Sides sides : {Sides::RunTimeA, Sides::RunTimeBoth}) {
        for (const std::vector<int>& bShape : {std::vector<int>{9, 17}, std::vector<int>{2, 9, 17}}) {
            SCOPED_TRACE(std::string(SidesName(sides)) + ", B " + ::testing::PrintToString(bShape));
            const CPUTensor b = RandomTensor(bShape, kF32, 32);
            const ArmKernelCase c = MatMulCase(a, b, sides, 2, ActivationKindReLU);
            EXPECT_TRUE(c.MatchesReference<ArmB::KerMatMul<float>>(ArmKernelPathPrimitive));
            const ArmKernelCase::Outcome outcome = c.Run<ArmB::KerMatMul<float>>();
            ASSERT_TRUE(outcome.status.IsOk());
            const std::vector<double> values = WidenedValues(outcome.outputs[0]);
            EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v >= 0.0; }));
            EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double v) { return v > 0.0; }));
        }
    }
}

// ---------------------------------------------------------------------------
// Driven by hand: compile-time refusals, run-time shape changes, PReLU.

// A MatMul kernel run below the compilation; inputs and weights in the
// order the flags name them.
struct MatMulRun {
    KernelRun run{OperatorKindMatMul};
    int a = -1, b = -1, out = -1;

    MatMulRun(const CPUTensor& aValue, const CPUTensor& bValue, Sides sides, const std::vector<int>& outShape,
              int activation = ActivationKindNone) {
        const bool dynamicA = sides != Sides::RunTimeB;
        const bool dynamicB = sides != Sides::RunTimeA;
        run.Op().params.MatMulParams = {{activation, 0.0f, 0.0f}, dynamicA ? 1 : 0, dynamicB ? 1 : 0};
        if (dynamicA) a = run.AddInput(aValue);
        if (dynamicB) b = run.AddInput(bValue);
        if (!dynamicA) run.AddWeight(aValue);
        if (!dynamicB) run.AddWeight(bValue);
        out = run.AddOutput(outShape, aValue.DataKind());
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    }
    bool Reshape() { return run.Kernel()->Reshape(run.Workspace()); }
};

TEST(ArmMatMulKernel, InnerSizeMismatchFailsCompileOrTheRunAfterAReshape) {
    {
        SCOPED_TRACE("known at compile time");
        MatMulRun m(RandomTensor({2, 3}, kF32, 1), RandomTensor({4, 5}, kF32, 2), Sides::RunTimeA, {2, 5});
        EXPECT_FALSE(m.run.Compile<ArmB::KerMatMul<float>>());
    }
    SCOPED_TRACE("known at run time");
    MatMulRun m(RandomTensor({2, 3}, kF32, 1), RandomTensor({3, 5}, kF32, 2), Sides::RunTimeBoth, {2, 5});
    ASSERT_TRUE(m.run.Compile<ArmB::KerMatMul<float>>());
    // No Reshape yet: the workspace holds no GEMM list.
    EXPECT_FALSE(m.run.Execute());
    ASSERT_TRUE(m.Reshape());
    EXPECT_TRUE(m.run.Execute());
    m.run.SetInput(m.b, RandomTensor({4, 5}, kF32, 3));
    ASSERT_TRUE(m.Reshape());
    EXPECT_FALSE(m.run.Execute());
    m.run.SetInput(m.b, RandomTensor({3, 5}, kF32, 4));
    ASSERT_TRUE(m.Reshape());
    EXPECT_TRUE(m.run.Execute());
}

// out = x for x >= 0, else x times the slope of x's column, for an output
// whose rows are `n` columns wide.
std::vector<double> PReluOfProduct(const std::vector<double>& product, const std::vector<float>& slopes, int n) {
    std::vector<double> out(product.size());
    for (size_t i = 0; i < product.size(); ++i) {
        const double s = slopes.size() == 1 ? slopes[0] : slopes[i % size_t(n)];
        out[i] = product[i] >= 0 ? product[i] : product[i] * s;
    }
    return out;
}

// The product of a run, by a plain loop in double, output matrix i pairing
// A matrix i mod batchA with B matrix i (shapes where that is numpy's pairing).
std::vector<double> PlainProduct(const CPUTensor& a, const CPUTensor& b, int batch, int M, int N, int K) {
    const std::vector<double> av = WidenedValues(a), bv = WidenedValues(b);
    const int batchA = int(av.size() / size_t(M * K)), batchB = int(bv.size() / size_t(K * N));
    std::vector<double> out(size_t(batch) * M * N, 0.0);
    for (int i = 0; i < batch; ++i)
        for (int r = 0; r < M; ++r)
            for (int col = 0; col < N; ++col) {
                double sum = 0.0;
                for (int d = 0; d < K; ++d) {
                    sum += av[size_t((i % batchA) * M * K + r * K + d)] * bv[size_t((i % batchB) * K * N + d * N + col)];
                }
                out[size_t(i * M * N + r * N + col)] = sum;
            }
    return out;
}

TEST(ArmMatMulKernel, FusedPReluSlopesReachEveryGemm) {
    const std::vector<float> slopes = {0.5f, -0.25f, 2.0f, 0.125f, 1.5f};
    const CPUTensor slope = MakeTensorOf<float>({5}, kF32, slopes);
    const CPUTensor a = RandomTensor({2, 3, 4}, kF32, 41);
    const CPUTensor b = RandomTensor({2, 4, 5}, kF32, 42);
    for (const Sides sides : {Sides::RunTimeA, Sides::RunTimeBoth}) {
        SCOPED_TRACE(SidesName(sides));
        GemmRecorder recorder;
        ArmB::ArmGemmObserverScope scope(recorder);
        MatMulRun m(a, b, sides, {2, 3, 5}, ActivationKindPReLU);
        m.run.AddWeight(slope);
        ASSERT_TRUE(m.run.Compile<ArmB::KerMatMul<float>>());
        // A constant B: its two GEMMs were made by Compile.
        EXPECT_EQ(recorder.Creations().size(), sides == Sides::RunTimeA ? 2u : 0u);
        ASSERT_TRUE(m.Reshape());
        ASSERT_TRUE(m.run.Execute());
        ASSERT_TRUE(m.Reshape());
        ASSERT_TRUE(m.run.Execute()); // run-time GEMMs are made again, with the slopes again
        const std::vector<GemmRecorder::Created> created = recorder.Creations();
        EXPECT_EQ(created.size(), sides == Sides::RunTimeA ? 2u : 4u);
        for (const GemmRecorder::Created& made : created) {
            // One thread, several B matrices: a GEMM keeps its slopes when it
            // takes the next B matrix.
            if (made.creation.replaced) continue;
            EXPECT_EQ(made.creation.actWeightCount, 5);
            EXPECT_EQ(made.slopes, slopes);
        }
        const std::vector<double> want = PReluOfProduct(PlainProduct(a, b, 2, 3, 5, 4), slopes, 5);
        CompareContext context;
        context.shape = {2, 3, 5};
        EXPECT_TRUE(ValuesMatch(WidenedValues(m.run.Tensor(m.out)), want, ToleranceFor(kF32).Scaled(4), context));
    }
}

// The GEMM front ends stop the process on a slope count other than 1 or N;
// the kernel refuses such an operator at Compile instead.
TEST(ArmMatMulKernel, PReluSlopeCountOtherThanOneOrNFailsCompile) {
    const CPUTensor a = RandomTensor({2, 3, 4}, kF32, 41);
    const CPUTensor b = RandomTensor({4, 5}, kF32, 42);
    struct Row {
        std::vector<int> shape;
        bool compiles;
    };
    for (const Row& row : {Row{{1}, true}, Row{{5}, true}, Row{{1, 5}, true}, Row{{3}, false}, Row{{2, 5}, false}}) {
        SCOPED_TRACE("slope " + ::testing::PrintToString(row.shape));
        int64_t count = 1;
        for (int e : row.shape) count *= e;
        MatMulRun m(a, b, Sides::RunTimeA, {2, 3, 5}, ActivationKindPReLU);
        m.run.AddWeight(MakeTensorOf<float>(row.shape, kF32, std::vector<float>(size_t(count), 0.5f)));
        EXPECT_EQ(m.run.Compile<ArmB::KerMatMul<float>>(), row.compiles);
    }
}

// ---------------------------------------------------------------------------
// Constant B dropped, run-time GEMM lists per workspace, empty products.

TEST(ArmMatMulKernel, ConstantBIsPackedOnceAndDropped) {
    const CPUTensor a = RandomTensor({3, 3, 4}, kF32, 51);
    for (const std::vector<int>& bShape : {std::vector<int>{4, 5}, std::vector<int>{2, 3, 4, 5}}) {
        SCOPED_TRACE("B " + ::testing::PrintToString(bShape));
        const CPUTensor b = RandomTensor(bShape, kF32, 52);
        const int batchB = bShape.size() == 2 ? 1 : 6;
        const std::vector<int> outShape = bShape.size() == 2 ? std::vector<int>{3, 3, 5} : std::vector<int>{2, 3, 3, 5};
        GemmRecorder recorder;
        ArmB::ArmGemmObserverScope scope(recorder);
        MatMulRun m(a, b, Sides::RunTimeA, outShape);
        ASSERT_TRUE(m.run.Compile<ArmB::KerMatMul<float>>());
        const auto& kernel = m.run.KernelAs<ArmB::KerMatMul<float>>();
        EXPECT_EQ(kernel.PreparedGemmCount(), size_t(batchB));
        EXPECT_FALSE(kernel.HoldsConstantB());
        for (int r = 0; r < 2; ++r) {
            ASSERT_TRUE(m.Reshape());
            ASSERT_TRUE(m.run.Execute());
        }
        EXPECT_EQ(recorder.Creations().size(), size_t(batchB)); // none made again
        // Several B matrices keep their pairing with the outputs per workspace.
        EXPECT_EQ(m.run.Workspace().KernelData().empty(), batchB == 1);
        const ArmKernelCase c = MatMulCase(a, b, Sides::RunTimeA, 1);
        EXPECT_TRUE(c.MatchesReference<ArmB::KerMatMul<float>>(ArmKernelPathPrimitive));
    }
}

TEST(ArmMatMulKernel, HalfPrecisionDropsConstantBAndNeedsHalfArithmetic) {
    KV_SKIP_WITHOUT_FP16();
    const CPUTensor a = RandomTensor({2, 3, 4}, kF16, 53);
    const CPUTensor b = RandomTensor({4, 5}, kF16, 54);
    {
        ::kova::dnn::ArmKernelProbe probe(kNeonFp16);
        MatMulRun m(a, b, Sides::RunTimeA, {2, 3, 5});
        ASSERT_TRUE(m.run.Compile<ArmB::KerMatMul<KvFloat::Float16>>());
        EXPECT_FALSE(m.run.KernelAs<ArmB::KerMatMul<KvFloat::Float16>>().HoldsConstantB());
    }
    // Without half arithmetic the front end would stop the process: the
    // kernel refuses at Compile (constant B) or at the run (run-time B).
    ::kova::dnn::ArmKernelProbe probe(uarm::CPUFeatureNeon);
    MatMulRun constant(a, b, Sides::RunTimeA, {2, 3, 5});
    EXPECT_FALSE(constant.run.Compile<ArmB::KerMatMul<KvFloat::Float16>>());
    MatMulRun runTime(a, b, Sides::RunTimeBoth, {2, 3, 5});
    ASSERT_TRUE(runTime.run.Compile<ArmB::KerMatMul<KvFloat::Float16>>());
    ASSERT_TRUE(runTime.Reshape());
    EXPECT_FALSE(runTime.run.Execute());
}

TEST(ArmMatMulKernel, RunTimeBKeepsOneGemmListPerWorkspaceReplacedByReshape) {
    using State = ArmB::KerMatMul<float>::RunStatePtr;
    MatMulRun m(RandomTensor({2, 3, 4}, kF32, 61), RandomTensor({2, 4, 5}, kF32, 62), Sides::RunTimeBoth, {2, 3, 5});
    ASSERT_TRUE(m.run.Compile<ArmB::KerMatMul<float>>());
    EXPECT_EQ(m.run.KernelAs<ArmB::KerMatMul<float>>().PreparedGemmCount(), 0u);
    EXPECT_FALSE(m.run.Execute()); // no list before the first Reshape (the call lays the workspace out)
    ASSERT_TRUE(m.Reshape());
    auto& data = m.run.Workspace().KernelData();
    ASSERT_EQ(data.size(), 1u);
    State* entry = data[0].Get<State>();
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(static_cast<bool>(*entry));
    EXPECT_TRUE((*entry)->gemms.empty());
    ASSERT_TRUE(m.run.Execute());
    // One per B matrix; on one thread the first serves each B matrix in turn.
    ASSERT_EQ((*entry)->gemms.size(), 2u);
    EXPECT_TRUE((*entry)->gemms[0].IsCreated());

    const State kept = *entry; // shares the state
    ASSERT_TRUE(m.Reshape());
    entry = data[0].Get<State>();
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->Get(), kept.Get());
    EXPECT_TRUE((*entry)->gemms.empty());
    EXPECT_EQ(kept->gemms.size(), 2u); // the old state lives while shared

    m.run.Workspace().Clear();
    EXPECT_TRUE(m.run.Workspace().KernelData().empty());
}

// Runs without a Reshape between them (a steady run) create no GEMM: the
// run-time GEMMs of the first run take each later run's B matrices in their
// own buffers, and compute with them. Both thread paths, one B matrix and
// several; a new shape of B (after its Reshape) gets new GEMMs.
TEST(ArmMatMulKernel, SteadyRunsGiveTheRunTimeGemmsTheNewB) {
    struct Row {
        std::vector<int> b;
        int threads;
    };
    for (const Row& row : {Row{{4, 5}, 1}, Row{{4, 5}, 2}, Row{{3, 4, 5}, 1}, Row{{3, 4, 5}, 2}}) {
        SCOPED_TRACE("B " + ::testing::PrintToString(row.b) + ", " + std::to_string(row.threads) + " threads");
        const int batchB = row.b.size() == 2 ? 1 : 3;
        const CPUTensor a = RandomTensor({3, 6, 4}, kF32, 91);
        GemmRecorder recorder;
        ArmB::ArmGemmObserverScope scope(recorder);
        MatMulRun m(a, RandomTensor(row.b, kF32, 92), Sides::RunTimeBoth, {3, 6, 5});
        m.run.Options().threadCount = row.threads;
        ASSERT_TRUE(m.run.Compile<ArmB::KerMatMul<float>>());
        ASSERT_TRUE(m.Reshape());
        ASSERT_TRUE(m.run.Execute());
        // The first run makes one GEMM per B matrix, one in all on one thread.
        const std::vector<GemmRecorder::Created> first = recorder.Creations();
        EXPECT_EQ(std::count_if(first.begin(), first.end(),
                                [](const GemmRecorder::Created& one) { return !one.creation.replaced; }),
                  row.threads == 1 ? 1 : batchB);
        for (uint32_t seed : {93u, 94u}) {
            const CPUTensor b = RandomTensor(row.b, kF32, seed);
            m.run.SetInput(m.b, b);
            recorder.Clear();
            ASSERT_TRUE(m.run.Execute());
            const std::vector<GemmRecorder::Created> made = recorder.Creations();
            ASSERT_EQ(made.size(), size_t(batchB));
            for (const GemmRecorder::Created& one : made) EXPECT_TRUE(one.creation.replaced);
            CompareContext context;
            context.shape = {3, 6, 5};
            EXPECT_TRUE(ValuesMatch(WidenedValues(m.run.Tensor(m.out)), PlainProduct(a, b, 3, 6, 5, 4),
                                    ToleranceFor(kF32).Scaled(4), context));
        }
    }
}

// Shapes the size rule accepts with nothing to compute complete without a
// GEMM: an empty A batch against one B (batchA 0, batch 1, M 0) and an empty
// B batch (batchB 0).
TEST(ArmMatMulKernel, EmptyBatchesCompleteWithoutWork) {
    struct Row {
        std::string name;
        std::vector<int> a, b;
        Sides sides;
        std::vector<int> out;
    };
    const Row rows[] = {
        {"A [0,0,4] x constant B [4,5]", {0, 0, 4}, {4, 5}, Sides::RunTimeA, {0, 0, 5}},
        {"A [0,0,4] x run-time B [4,5]", {0, 0, 4}, {4, 5}, Sides::RunTimeBoth, {0, 0, 5}},
        {"A [0,4] x run-time B [0,4,5]", {0, 4}, {0, 4, 5}, Sides::RunTimeBoth, {0, 0, 5}},
        {"A [2,0,4] x run-time B [2,4,5]", {2, 0, 4}, {2, 4, 5}, Sides::RunTimeBoth, {2, 0, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compiled for non-empty shapes of the same ranks, then run empty.
        std::vector<int> aCompiled = row.a, bCompiled = row.b;
        for (int& e : aCompiled) e = std::max(e, 1);
        for (int& e : bCompiled) e = std::max(e, 1);
        std::vector<int> outCompiled = row.out;
        for (int& e : outCompiled) e = std::max(e, 1);
        GemmRecorder recorder;
        ArmB::ArmGemmObserverScope scope(recorder);
        MatMulRun m(RandomTensor(aCompiled, kF32, 71), RandomTensor(bCompiled, kF32, 72), row.sides, outCompiled);
        ASSERT_TRUE(m.run.Compile<ArmB::KerMatMul<float>>());
        ASSERT_TRUE(m.Reshape());
        ASSERT_TRUE(m.run.Execute());
        m.run.Workspace().RWOperand(m.out).tensorParams.logicShape.Set(int(row.out.size()), row.out.data());
        ASSERT_TRUE(m.run.Workspace().RecreateTensor(uint64_t(m.out), false));
        m.run.SetInput(m.a, RandomTensor(row.a, kF32, 73));
        if (m.b >= 0) m.run.SetInput(m.b, RandomTensor(row.b, kF32, 74));
        recorder.Clear();
        ASSERT_TRUE(m.Reshape());
        EXPECT_TRUE(m.run.Execute());
        EXPECT_TRUE(recorder.Calls().empty());
    }
}

// ---------------------------------------------------------------------------
// FullyConnected.

ArmKernelCase FullConCase(const CPUTensor& in, int numInputs, int numOutputs, int axis, bool bias, int activation,
                          int threads = 1) {
    const EStorageDataKind kind = in.DataKind();
    ArmKernelCase c(OperatorKindFullyConnected);
    c.Input(in).Weight(RandomTensor({numInputs, numOutputs}, kind, 81));
    if (bias) c.Weight(RandomTensor({numOutputs}, kind, 82));
    if (activation == ActivationKindPReLU) c.Weight(RandomTensor({numOutputs}, kind, 83, 0.f, 1.f));
    c.Output(kind).Threads(threads).Features(kNeonFp16).Params([=](DnnOperator& op) {
        op.params.FullyConnectedParams = {{activation, 0.0f, 0.0f}, numInputs, numOutputs, axis, bias ? 1 : 0};
    });
    return c;
}

TEST(ArmFullConKernel, SplitsTheInputAtItsAxis) {
    struct Row {
        std::string name;
        std::vector<int> in;
        int numInputs, numOutputs, axis;
        int M;
        std::vector<int> out;
    };
    const Row rows[] = {
        {"[2,3,8], axis -1, 8 -> 16", {2, 3, 8}, 8, 16, -1, 6, {2, 3, 16}},
        {"[4,2,3], axis 1, 6 -> 5", {4, 2, 3}, 6, 5, 1, 4, {4, 5}},
        {"[4,2,3], axis 0, 24 -> 3", {4, 2, 3}, 24, 3, 0, 1, {1, 3}},
        {"[5,9], axis -1, 9 -> 17", {5, 9}, 9, 17, -1, 5, {5, 17}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GemmRecorder recorder;
        ArmB::ArmGemmObserverScope scope(recorder);
        const ArmKernelCase c =
            FullConCase(RandomTensor(row.in, kF32, 84), row.numInputs, row.numOutputs, row.axis, true, 0);
        const ArmKernelCase::Outcome outcome = c.Run<ArmB::KerFullCon<float>>();
        ASSERT_TRUE(outcome.status.IsOk()) << outcome.status.FullDesc();
        const std::vector<GemmRecorder::Created> created = recorder.Creations();
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].creation.typicalM, row.M);
        EXPECT_EQ(created[0].creation.k, row.numInputs);
        EXPECT_EQ(created[0].creation.n, row.numOutputs);
        const std::vector<ArmB::GemmCall> calls = recorder.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].rows, row.M);
        recorder.Clear();
        EXPECT_TRUE(c.MatchesReference<ArmB::KerFullCon<float>>(ArmKernelPathPrimitive));
    }
}

TEST(ArmFullConKernel, MatchesTheReferenceWithBiasAndActivations) {
    for (const EStorageDataKind kind : {kF32, kF16}) {
        if (kind == kF16 && !::kova::test::ProcessorRunsFP16()) continue;
        for (const int activation : {int(ActivationKindNone), int(ActivationKindReLU), int(ActivationKindPReLU)}) {
            for (const bool bias : {false, true}) {
                for (const int threads : {1, 2}) {
                    SCOPED_TRACE("kind " + std::to_string(kind) + ", activation " + std::to_string(activation) +
                                 (bias ? ", bias" : "") + ", " + std::to_string(threads) + " threads");
                    // PReLU per column: a rank-2 output, where the column is the channel axis.
                    const CPUTensor in = RandomTensor({7, 13}, kind, 85);
                    const ArmKernelCase c = FullConCase(in, 13, 33, -1, bias, activation, threads);
                    EXPECT_TRUE(kind == kF16 ? c.MatchesReference<ArmB::KerFullCon<KvFloat::Float16>>(
                                                   ArmKernelPathPrimitive)
                                             : c.MatchesReference<ArmB::KerFullCon<float>>(ArmKernelPathPrimitive));
                }
            }
        }
    }
}

TEST(ArmFullConKernel, RefusesAnAxisOutsideTheRankAndMisSizedWeights) {
    struct Row {
        std::string name;
        int axis;
        std::vector<int> weight, bias;
        bool compiles;
    };
    const Row rows[] = {
        {"axis -3", -3, {8, 4}, {4}, true},     {"axis 2", 2, {8, 4}, {4}, true},
        {"axis 3", 3, {8, 4}, {4}, false},      {"axis -4", -4, {8, 4}, {4}, false},
        {"weight 7 x 4", -1, {7, 4}, {4}, false}, {"bias of 3", -1, {8, 4}, {3}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KernelRun run(OperatorKindFullyConnected);
        // [1, 1, 8]: every axis splits 8 inputs per row.
        run.Op().params.FullyConnectedParams = {{ActivationKindNone, 0.0f, 0.0f}, 8, 4, row.axis, 1};
        run.AddInput(RandomTensor({1, 1, 8}, kF32, 86));
        run.AddWeight(RandomTensor(row.weight, kF32, 87));
        run.AddWeight(RandomTensor(row.bias, kF32, 88));
        run.AddOutput({1, 4}, kF32);
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        EXPECT_EQ(run.Compile<ArmB::KerFullCon<float>>(), row.compiles);
    }
}

TEST(ArmFullConKernel, DropsItsCopiesAndRefusesInputsThatDoNotSplitIntoRows) {
    KernelRun run(OperatorKindFullyConnected);
    run.Op().params.FullyConnectedParams = {{ActivationKindNone, 0.0f, 0.0f}, 6, 5, 1, 0};
    const int in = run.AddInput(RandomTensor({4, 2, 3}, kF32, 89));
    run.AddWeight(RandomTensor({6, 5}, kF32, 90));
    run.AddOutput({4, 5}, kF32);
    run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    ASSERT_TRUE(run.Compile<ArmB::KerFullCon<float>>());
    EXPECT_FALSE(run.KernelAs<ArmB::KerFullCon<float>>().HoldsWeight());
    EXPECT_TRUE(run.Execute());
    // Rows of 2 x 2 = 4 values, not 6: reading them as 6 would overrun.
    run.SetInput(in, RandomTensor({4, 2, 2}, kF32, 91));
    EXPECT_FALSE(run.Execute());
    run.SetInput(in, RandomTensor({4, 3, 2}, kF32, 92));
    EXPECT_TRUE(run.Execute());
}

// ---------------------------------------------------------------------------
// Two sessions of one compiled model at once.

bool RegisterArmMatMul(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    ArmB::FpKernelRegisterer<OperatorKindMatMul, float, true>::Register(
        device, DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny));
    floatLayout = TensorLayoutKindNoLayout;
    return true;
}

DnnModel RunTimeMatMulModel() {
    TestGraph g;
    const int a = g.Tensor("a", {2, 3, 4});
    const int b = g.Tensor("b", {2, 4, 5});
    const int c = g.Tensor("c", {2, 3, 5});
    DnnOperator& op = g.Op(OperatorKindMatMul, "mm", {a, b}, {c});
    op.params.MatMulParams = {{ActivationKindNone, 0.0f, 0.0f}, 1, 1};
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32);
    g.Link({a, b}, {c});
    return g.model;
}

TEST(ArmMatMulKernel, TwoSessionsOfOneModelRunAtOnceWithTheirOwnB) {
    DnnInferenceModel model;
    DnnInferenceOptions options;
    options.threadCount = 2;
    ASSERT_TRUE(model.Create(RunTimeMatMulModel(), options, nullptr, RegisterArmMatMul, nullptr, nullptr).IsOk());
    DnnInferenceSession sessions[2];
    for (DnnInferenceSession& s : sessions) ASSERT_TRUE(s.Create(model).IsOk());

    int failures[2] = {0, 0};
    const auto work = [&](int which) {
        for (int run = 0; run < 20; ++run) {
            const uint32_t seed = uint32_t(1000 * which + run);
            const CPUTensor a = RandomTensor({2, 3, 4}, kF32, seed);
            const CPUTensor b = RandomTensor({2, 4, 5}, kF32, seed + 500);
            std::map<std::string, CPUTensor> outputs;
            if (!sessions[which].Run({{"a", a}, {"b", b}}, outputs, false).IsOk()) {
                ++failures[which];
                continue;
            }
            const std::vector<double> want = PlainProduct(a, b, 2, 3, 5, 4);
            CompareContext context;
            context.shape = {2, 3, 5};
            if (!ValuesMatch(WidenedValues(outputs["c"]), want, ToleranceFor(kF32).Scaled(4), context)) {
                ++failures[which];
            }
        }
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
}

} // namespace arm_matmul_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
