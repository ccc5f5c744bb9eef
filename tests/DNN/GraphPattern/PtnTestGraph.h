#pragma once

// Helpers the graph-pattern tests share: random data, running one pattern
// through a manager, checking that it left a graph alone, and reading back
// what a rewrite left.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../DnnTestLog.h"
#include "DNN/GraphPattern/GraphPatternMgr.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace dnn {
namespace ptn_test {

inline std::vector<float> RandomFloats(size_t count, uint32_t seed, float lo = -2.0f, float hi = 2.0f) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(lo, hi);
    std::vector<float> v(count);
    for (float& f : v) f = dist(rng);
    return v;
}

inline size_t CountOf(const std::vector<int>& shape) {
    size_t n = 1;
    for (const int s : shape) n *= static_cast<size_t>(s);
    return n;
}

inline CPUTensor RandomTensor(const std::vector<int>& shape, uint32_t seed, float lo = -2.0f, float hi = 2.0f) {
    return kova::test::MakeTensorOf<float>(shape, StorageDataKindFloat32, RandomFloats(CountOf(shape), seed, lo, hi));
}

// Runs a manager holding only the pattern P over `model`.
template<typename P>
bool RunPattern(DnnModel& model) {
    DnnPatternMgr manager;
    manager.AppendPattern<P>();
    return manager.Run(model);
}

// Runs P over `model` with its log messages captured: whether the run
// returned `succeeds` and left the graph as it was.
template<typename P>
::testing::AssertionResult LeftAsItWas(DnnModel& model, bool succeeds = true) {
    const std::string was = kova::test::DescribeGraph(model);
    bool ran = false;
    {
        test::LogCapture log;
        ran = RunPattern<P>(model);
    }
    if (ran != succeeds) return ::testing::AssertionFailure() << "the run " << (ran ? "succeeded" : "failed");
    const std::string now = kova::test::DescribeGraph(model);
    if (now != was) return ::testing::AssertionFailure() << "the graph changed\n  was: " << was << "\n  now: " << now;
    return ::testing::AssertionSuccess();
}

// A change that keeps a graph of type G from matching a pattern.
template<typename G>
struct SpoiltCase {
    const char* name;
    void (*spoil)(G&);
};

// For each case a fresh G(args...), spoilt and linked: P must leave it as
// it was, its run returning `succeeds`.
template<typename P, typename G, typename... Args>
void ExpectEachLeftAsItWas(const std::vector<SpoiltCase<G>>& cases, bool succeeds, const Args&... args) {
    for (const SpoiltCase<G>& c : cases) {
        SCOPED_TRACE(c.name);
        G g(args...);
        c.spoil(g);
        ASSERT_TRUE(g.Link());
        EXPECT_TRUE(LeftAsItWas<P>(g.Model(), succeeds));
    }
}

// The operator of `g` named `name` (a test failure and the first operator
// when there is none).
inline DnnOperator& OpNamed(kova::test::GraphBuilder& g, const std::string& name) {
    for (DnnOperator& op : g.Model().operators) {
        if (op.name == name) return op;
    }
    ADD_FAILURE() << "no operator " << name;
    return g.Model().operators[0];
}

// Gives operator `name` of `g` a new read-only operand in place of its
// first: one s64 value (a size constant changed).
inline void SetIntegerConstant(kova::test::GraphBuilder& g, const std::string& name, int64_t value) {
    const int c = g.Constant(name + "_changed", {1}, std::vector<int64_t>{value}, StorageDataKindInt64);
    OpNamed(g, name).weights[0] = c;
}

inline std::vector<int> ShapeOf(const DnnTensorParams& t) {
    return std::vector<int>(t.logicShape.begin(), t.logicShape.end());
}

inline int CountKind(const DnnModel& model, int kind) {
    int n = 0;
    for (const DnnOperator& op : model.operators) n += op.kind == kind ? 1 : 0;
    return n;
}

inline std::vector<int> KindsOf(const DnnModel& model) {
    std::vector<int> kinds;
    for (const DnnOperator& op : model.operators) kinds.push_back(op.kind);
    return kinds;
}

inline ::testing::AssertionResult SameValues(const std::vector<double>& got, const std::vector<double>& want,
                                             const kova::test::Tolerance& tol, const char* what = "y") {
    return kova::test::ValuesMatch(got, want, tol,
                                   kova::test::CompareContext{{}, "dense", StorageDataKindFloat32, what});
}

inline ::testing::AssertionResult SameValues(const CPUTensor& got, const CPUTensor& want,
                                             const kova::test::Tolerance& tol) {
    return SameValues(kova::test::WidenedValues(got), kova::test::WidenedValues(want), tol);
}

} // namespace ptn_test
} // namespace dnn
} // namespace kova
