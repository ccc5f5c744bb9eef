#pragma once

// The frame of the ARM kernel tests. A case is one operator over given model
// inputs; the tester runs it through the op tester (shape pass, compilation,
// memory plan, execution, layouts as stored) twice on the same data: with
// the ARM kernel alone in the registry, and with the reference kernel it
// derives from (K::Base). The ARM run happens under an ArmKernelProbe that
// forces the case's CPU feature bits into the kernel's creation context and
// records the path the kernel took, so each case states the path its
// fallback policy must take: a kernel that silently routes a case to the
// reference fails it.
//
//   ArmKernelCase c(OperatorKindUnary);
//   c.Input(RandomTensor({2, 3, 5}, StorageDataKindFloat32, 7)).Output(StorageDataKindFloat32)
//       .Params([](DnnOperator& op) { op.params.UnaryParams.unaryKind = UnaryKindExp; });
//   EXPECT_TRUE(c.MatchesReference<ArmB::KerUnary>(ArmKernelPathPrimitive));
//
// Outputs compare exactly for integers and moved data, under the shared
// tolerance policy for float math; on channel-blocked outputs only the real
// channels are compared (ZeroPaddingLanesHold checks the others). Every run
// writes its outputs between guard bytes: a kernel that writes past an
// output fails the case (OutputGuardHook).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace test {

// A fused activation of `kind` with constants a and b.
inline dnn::DnnOpActivationParams Act(int kind, float a = 0.f, float b = 0.f) {
    return {kind, a, b};
}

// A dense tensor of `kind` with values drawn uniformly from [lo, hi] (integer
// kinds: rounded; u8 with lo = 0, hi = 1 makes a condition of 0s and 1s).
inline CPUTensor RandomTensor(const std::vector<int>& shape, EStorageDataKind kind, uint32_t seed, float lo = -2.f,
                              float hi = 2.f) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(lo, hi);
    int64_t count = 1;
    for (int e : shape) count *= e;
    std::vector<float> values(static_cast<size_t>(count));
    for (float& v : values) v = dist(rng);
    if (kind == StorageDataKindFloat16) return MakeHalfTensor(shape, values);
    const int size = StorageDataKindInfo::GetElementSize(kind);
    std::vector<uint8_t> bytes(values.size() * static_cast<size_t>(size));
    for (size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        const long long n = static_cast<long long>(v < 0 ? v - 0.5f : v + 0.5f);
        uint8_t* at = bytes.data() + i * static_cast<size_t>(size);
        switch (kind) {
        case StorageDataKindFloat32: std::memcpy(at, &v, 4); break;
        case StorageDataKindUInt8:
        case StorageDataKindInt8: *at = static_cast<uint8_t>(n); break;
        case StorageDataKindInt32:
        case StorageDataKindUInt32: {
            const int32_t x = static_cast<int32_t>(n);
            std::memcpy(at, &x, 4);
            break;
        }
        default: std::memcpy(at, &n, 8); break; // s64, u64
        }
    }
    return MakeTensor(shape, kind, bytes.data());
}

// Whether element i of a channel-first blocked tensor [N, Cb, S..., B] with
// `channels` real channels is a padding lane.
inline bool IsPaddingLane(const CPUTensor& t, int64_t i) {
    const int rank = t.Rank();
    const int64_t lanes = t.Shape()[rank - 1];
    int64_t spatial = 1;
    for (int d = 2; d < rank - 1; ++d) spatial *= t.Shape()[d];
    const int64_t block = (i / (lanes * spatial)) % t.Shape()[1];
    return block * lanes + i % lanes >= t.Packing().channels;
}

// Every padding lane of a channel-first blocked tensor holds 0.
inline ::testing::AssertionResult ZeroPaddingLanesHold(const CPUTensor& t) {
    const std::vector<double> values = WidenedValues(t);
    for (size_t i = 0; i < values.size(); ++i) {
        if (IsPaddingLane(t, static_cast<int64_t>(i)) && values[i] != 0.0) {
            return ::testing::AssertionFailure() << "padding lane at element " << i << " holds " << values[i];
        }
    }
    return ::testing::AssertionSuccess();
}

class ArmKernelCase {
public:
    // `layoutKind`: the operator's placement (NoLayout, or a channel-blocked
    // kind whose inputs come through BlockedInput).
    explicit ArmKernelCase(int operatorKind, int layoutKind = TensorLayoutKindNoLayout)
        : mKind(operatorKind), mLayout(layoutKind) {}

    ArmKernelCase& Input(const CPUTensor& value) {
        mInputs.push_back({value, false});
        return *this;
    }
    // An input stored in the case's blocked layout ([N, Cb, S..., B]); its
    // real channel count is in value's packing.
    ArmKernelCase& BlockedInput(const CPUTensor& value) {
        mInputs.push_back({value, true});
        return *this;
    }
    ArmKernelCase& Weight(const CPUTensor& value) {
        mWeights.push_back(value);
        return *this;
    }
    // An output of `kind`; `shape`, when given, is the logical shape the
    // compilation sees (the shape pass sets it at run time; kernels that
    // check output sizes at compile time need it).
    ArmKernelCase& Output(EStorageDataKind kind, const std::vector<int>& shape = {}) {
        mOutputs.push_back(kind);
        mOutputShapes.push_back(shape);
        return *this;
    }
    ArmKernelCase& Params(std::function<void(dnn::DnnOperator&)> set) {
        mParams = std::move(set);
        return *this;
    }
    ArmKernelCase& Threads(int threads) {
        mThreads = threads;
        return *this;
    }
    // The feature bits the kernel's primitive is created with (0: the processor's).
    ArmKernelCase& Features(uint32_t bits) {
        mFeatures = bits;
        return *this;
    }

    // Whether the compilation lets kernels use approximate functions (the
    // op tester's default: yes).
    ArmKernelCase& ApproximateMath(bool allowed) {
        mApproximateMath = allowed;
        return *this;
    }

    struct Outcome {
        Status status;
        dnn::EArmKernelPath path = dnn::ArmKernelPathNone;
        std::vector<CPUTensor> outputs;
    };

    // Runs the case with kernel K alone in the registry, under the case's
    // placement with data kind 0 (as the general registerers are called).
    template<typename K>
    Outcome Run() const {
        Outcome outcome;
        // Every output of the run lies between guard bytes (declared first:
        // the tester's outputs point into its buffers).
        OutputGuardHook guard;
        OpTester t;
        t.Hook() = &guard;
        t.Options().enableAutoLayouts = false;
        t.Options().threadCount = mThreads;
        t.Options().allowApproximateActivations = mApproximateMath;
        t.Requirements() = dnn::DnnLayoutRequirements();
        t.RegisterKernel<K>(mLayout, StorageDataKindAny);
        std::vector<int> inputs, weights, outputs;
        for (size_t i = 0; i < mInputs.size(); ++i) {
            const std::string name = "in" + std::to_string(i);
            inputs.push_back(mInputs[i].blocked ? t.AddBlockedInput(name, mInputs[i].value, mLayout)
                                                : t.AddInput(name, mInputs[i].value));
        }
        for (size_t i = 0; i < mWeights.size(); ++i)
            weights.push_back(t.AddWeight("w" + std::to_string(i), mWeights[i]));
        for (size_t i = 0; i < mOutputs.size(); ++i)
            outputs.push_back(t.AddOutput("out" + std::to_string(i), mOutputs[i], mOutputShapes[i]));
        dnn::DnnOperator& op = t.SetOperator(mKind, "op", inputs, outputs, weights, mLayout);
        op.physcLayout.dataKind = StorageDataKindAny;
        if (dnn::BlockedLayoutFamily(mLayout) != 0) {
            op.physcLayout.dataKind = mInputs.front().value.DataKind();
            op.inLayouts.assign(inputs.size(), op.physcLayout);
            op.outLayouts = {op.physcLayout};
        }
        if (mParams) mParams(op);
        t.SetModelOutputs(outputs);
        dnn::ArmKernelProbe probe(mFeatures);
        outcome.status = t.Run();
        outcome.path = probe.LastPathOf(0);
        if (outcome.status.IsOk()) {
            for (size_t i = 0; i < outputs.size(); ++i) outcome.outputs.push_back(t.Output(i));
        }
        return outcome;
    }

    // K takes `path` and, when that is not a refusal, gives the outputs of
    // its reference base (K::Base) on the same data.
    template<typename K>
    ::testing::AssertionResult MatchesReference(dnn::EArmKernelPath path) const {
        const Outcome arm = Run<K>();
        if (arm.path != path) {
            return ::testing::AssertionFailure()
                   << "path " << dnn::GetArmKernelPathName(arm.path) << ", expected " << dnn::GetArmKernelPathName(path)
                   << " (" << arm.status.FullDesc() << ")";
        }
        if (path == dnn::ArmKernelPathRefused) {
            if (arm.status.IsOk()) return ::testing::AssertionFailure() << "a refused run reported success";
            return ::testing::AssertionSuccess();
        }
        if (!arm.status.IsOk()) return ::testing::AssertionFailure() << arm.status.FullDesc();
        const Outcome ref = Run<typename K::Base>();
        if (!ref.status.IsOk()) return ::testing::AssertionFailure() << "reference: " << ref.status.FullDesc();
        for (size_t i = 0; i < arm.outputs.size(); ++i) {
            auto result = SameOutput(arm.outputs[i], ref.outputs[i]);
            if (!result) return result << " (output " << i << ")";
        }
        return ::testing::AssertionSuccess();
    }

private:
    struct InputValue {
        CPUTensor value;
        bool blocked;
    };

    ::testing::AssertionResult SameOutput(const CPUTensor& got, const CPUTensor& want) const {
        if (got.DataKind() != want.DataKind() || !(got.Shape() == want.Shape())) {
            return ::testing::AssertionFailure() << "kind or shape differs from the reference's";
        }
        std::vector<double> g = WidenedValues(got), w = WidenedValues(want);
        if (dnn::BlockedLayoutFamily(mLayout) == 7) {
            std::vector<double> gReal, wReal;
            for (size_t i = 0; i < g.size(); ++i) {
                if (IsPaddingLane(want, static_cast<int64_t>(i))) continue;
                gReal.push_back(g[i]);
                wReal.push_back(w[i]);
            }
            g.swap(gReal);
            w.swap(wReal);
        }
        CompareContext context;
        for (int d = 0; d < got.Rank(); ++d) context.shape.push_back(got.Shape()[d]);
        context.layout = GetTensorLayoutKindName(mLayout);
        context.kind = got.DataKind();
        return ValuesMatch(g, w, ToleranceFor(got.DataKind()), context);
    }

    int mKind;
    int mLayout;
    std::vector<InputValue> mInputs;
    std::vector<CPUTensor> mWeights;
    std::vector<EStorageDataKind> mOutputs;
    std::vector<std::vector<int>> mOutputShapes;
    std::function<void(dnn::DnnOperator&)> mParams;
    int mThreads = 1;
    uint32_t mFeatures = 0;
    bool mApproximateMath = true;
};

} // namespace test
} // namespace kova
