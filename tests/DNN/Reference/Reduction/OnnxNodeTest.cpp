// ONNX operator node tests (Debian's libonnx-testdata) for BatchNormalization,
// Softmax, LogSoftmax, ArgMax, ArgMin, Reduce* and CumSum, run through the
// reference algorithms with the attributes an importer would hand them.
// float64 cases run in fp32 against their results rounded to fp32.

#include <gtest/gtest.h>

#include <map>

#include "DNN/Reference/URefCnnArgMaxMin.h"
#include "DNN/Reference/URefCnnBatchNorm.h"
#include "DNN/Reference/URefCnnCumSum.h"
#include "DNN/Reference/URefCnnReduce.h"
#include "DNN/Reference/URefCnnSoftmax.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace onnx_node_test {

using test::NpyArray;
using test::RefCase;

// An integer scalar or list input (int32 or int64) as ints.
std::vector<int> IntsOf(const NpyArray& a) {
    // NumPy dtype "<i4" is little-endian int32. Any other dtype is read as int64 and narrowed to
    // int.
    std::vector<int> v;
    if (a.dtype == "<i4") {
        for (int32_t x : a.As<int32_t>()) v.push_back(x);
    } else {
        for (int64_t x : a.As<int64_t>()) v.push_back(int(x));
    }
    return v;
}

bool RunReduce(const RefCase& c, CPUTensor& out, const CPUTensor& in) {
    // Maps each ONNX Reduce operator name to the reduceKind value. at() throws on a name that is
    // not listed.
    static const std::map<std::string, int> kinds = {
        {"ReduceL1", 0},   {"ReduceL2", 1},  {"ReduceLogSum", 2}, {"ReduceLogSumExp", 3}, {"ReduceMax", 4},
        {"ReduceMean", 5}, {"ReduceMin", 6}, {"ReduceProd", 7},   {"ReduceSum", 8},       {"ReduceSumSquare", 9}};
    RefCnnReduce<0>::Params p;
    p.reduceKind = kinds.at(c.Str("op"));
    // Axes come from the second input when the case has one, otherwise from the "axes" attribute.
    const std::vector<int> axes = c.inputs.size() > 1 ? IntsOf(c.inputs[1]) : c.Ints("axes");
    for (int a : axes) p.axes.PushBack(a);
    // keepdims defaults to 1, as in ONNX.
    p.keepDims = c.Int("keepdims", 1) != 0;
    p.noopWithEmptyAxis = c.Int("noop_with_empty_axes") != 0;
    RefCnnReduce<0> r;
    r.Create(p);
    // Execute takes its scratch memory from this pool's manager.
    test::ScratchPool pool;
    return r.Execute(out, in, pool.manager);
}

TEST(OnnxNodeTests, AgreeWithTheReferenceAlgorithms) {
    int ran = 0;
    for (const auto& c : test::LoadRefCases("onnx")) {
        const std::string op = c.Str("op");
        CPUTensor in = test::TensorFromNpy(c.inputs[0]);
        CPUTensor out = test::TensorFromNpy(c.outputs[0]);
        // Fills the output with a repeated byte so elements that are never written show up as
        // mismatches.
        std::memset(out.Data(), 0x7f, c.outputs[0].bytes.size());
        bool ok = false;
        if (op == "ArgMax" || op == "ArgMin") {
            RefCnnArgMaxMin arg;
            arg.isMax = op == "ArgMax";
            arg.keepDims = c.Int("keepdims", 1) != 0;
            arg.selectLastIndex = c.Int("select_last_index") != 0;
            // A missing axis attribute means axis 0.
            arg.axis = c.Int("axis", 0);
            ok = arg.Execute(out, in);
        } else if (op == "BatchNormalization") {
            std::vector<CPUTensor> stats;
            // Inputs 1 to 4 are scale, bias, mean and variance, passed to Execute in that order.
            for (size_t i = 1; i < 5; ++i) stats.push_back(test::TensorFromNpy(c.inputs[i]));
            RefCnnBatchNorm<0, float>::Params p;
            // The ONNX channel axis is always 1.
            p.axis = 1;
            p.eps = c.Float("epsilon", 1e-5f);
            RefCnnBatchNorm<0, float> bn;
            bn.Create(p);
            ok = bn.Execute(out, in, stats[0], stats[1], stats[2], stats[3]);
        } else if (op == "Softmax" || op == "LogSoftmax") {
            RefCnnSoftmax<float>::Params p;
            // A missing axis attribute means the last axis. beta 1 leaves the inputs unscaled.
            p.axis = c.Int("axis", -1);
            p.beta = 1;
            p.isLog = op == "LogSoftmax";
            RefCnnSoftmax<float> sm;
            sm.Create(p);
            test::ScratchPool pool;
            ok = sm.Execute(out, in, &pool.manager);
        } else if (op == "CumSum") {
            RefCnnCumSum<0>::Params p;
            p.exclusive = c.Int("exclusive") != 0;
            p.reverse = c.Int("reverse") != 0;
            RefCnnCumSum<0> cs;
            cs.Create(p);
            // The axis is the first element of the second input, and at(0) throws if that input is
            // empty.
            ok = cs.Execute(out, in, IntsOf(c.inputs[1]).at(0));
        } else if (op.rfind("Reduce", 0) == 0) {
            ok = RunReduce(c, out, in);
        } else {
            ADD_FAILURE() << "unexpected operator " << op << " in " << c.name;
            // Skips the checks and the count for an operator this test cannot run.
            continue;
        }
        ASSERT_TRUE(ok) << c.name;
        test::ExpectArrayNear(c.name, out.Data(), c.outputs[0], 1e-5);
        ++ran;
    }
    // Fails if no case ran, for example when the case set loads empty.
    EXPECT_GT(ran, 0);
}

} // namespace onnx_node_test
} // namespace uref
} // namespace kova
