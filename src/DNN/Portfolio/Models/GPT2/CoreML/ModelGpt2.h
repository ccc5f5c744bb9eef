#pragma once

// The GPT-2 family of the CoreML offload: its partition strategy and its
// pattern manager, installed together by CMLPortfolio::SetPortfolio.
//
// Only the projections start a sub-graph (a Conv2D, or a MatMul whose other
// operand is constant); two-input matrix products and Splits stay on the
// CPU; everything else follows the default CoreML rules.

#include "DNN/GraphPattern/GraphPatternMgr.h"
#include "DNN/KvDnnGraphPart.h"

namespace kova {
namespace dnn {

class Gpt2Strategy : public IDnnGraphPartitionStrategy {
public:
    // Seed: fp32/s32 inputs and a Conv2D or a MatMul with one read-write
    // input (no kind rule, no size test). Member: the default CoreML kind
    // rules, MatMul and Split refused. False for an empty graph or an
    // invalid index (logged).
    bool CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) override;
};

// Gemm -> 1x1 convolution, the tanh GELU fused, layer normalisation split
// into its steps.
class Gpt2PatternMgr : public DnnPatternMgr {
public:
    bool Load() override;
    Status PostProcess(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation) override;
};

} // namespace dnn
} // namespace kova
