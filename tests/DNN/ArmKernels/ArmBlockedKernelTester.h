#pragma once

// What the tests of the channel-blocked kernels (ArmNCScB) share: random
// blocked operands made from plain channel-first ones, and the operator runs
// driven by hand below the compilation (placed in a blocked layout, compiled
// under forced feature bits, one table row per configuration).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"

namespace kova {
namespace dnn {
namespace test {

// A random plain channel-first tensor (values in [lo, hi]) and its blocked
// twin [N, C/B, S..., B] in the blocks of `kind` (4 lanes for fp32, 8 for
// fp16): padding lanes 0, the real channel count in the packing.
struct BlockedTwin {
    CPUTensor plain;
    CPUTensor blocked;
};

inline BlockedTwin MakeBlockedTwin(const std::vector<int>& shape, EStorageDataKind kind, uint32_t seed, float lo = -2.f,
                                   float hi = 2.f) {
    BlockedTwin t;
    t.plain = ::kova::test::RandomTensor(shape, kind, seed, lo, hi);
    const int lanes = kind == StorageDataKindFloat16 ? 8 : 4;
    const int n = shape[0], c = shape[1];
    int s = 1;
    std::vector<int> blocked = {n, (c + lanes - 1) / lanes};
    for (size_t i = 2; i < shape.size(); ++i) {
        s *= shape[i];
        blocked.push_back(shape[i]);
    }
    blocked.push_back(lanes);
    PackingInfo packing;
    packing.channels = c;
    t.blocked = ::kova::test::MakeTensor(blocked, kind, nullptr, packing);
    const size_t size = static_cast<size_t>(StorageDataKindInfo::GetElementSize(kind));
    EXPECT_TRUE(NCS2NCScB(lanes, t.blocked.Data(), t.plain.Data(), n, c, s, size));
    return t;
}

// A KernelRun whose operator's input and output are placed in `layout`.
struct PlacedKernelRun {
    KernelRun run;
    PlacedKernelRun(int kind, int layout, EStorageDataKind data) : run(kind, layout, data) {
        const DnnPhyscLayout placement(layout, DeviceKindCPU, data);
        run.Op().inLayouts = {placement};
        run.Op().outLayouts = {placement};
    }
};

// Compile of kernel K under forced feature bits (0: the processor's).
template<typename K>
bool CompileWith(KernelRun& run, uint32_t features = 0) {
    ArmKernelProbe probe(features);
    return run.Compile<K>();
}

// One configuration a kernel's Compile must take or refuse.
struct CompileRow {
    const char* name;
    std::function<bool()> compile;
    bool expected;
};

} // namespace test
} // namespace dnn
} // namespace kova
