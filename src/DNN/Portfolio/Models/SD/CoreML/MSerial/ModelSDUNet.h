#pragma once

// The SD UNet family of the CoreML offload (model kind 5, set directly):
// its partition strategy and its pattern manager.
//
// Only the heavy kinds start a sub-graph; the default CoreML rules decide
// who joins, except that every Reshape may join and no Shape does. The
// patterns turn the attention blocks, normalisations and projections into
// NCHW convolutions and remove the layout changes left between blocks.

#include "DNN/GraphPattern/GraphPatternMgr.h"
#include "DNN/KvDnnGraphPart.h"

namespace kova {
namespace dnn {

class SDUNetStrategy : public IDnnGraphPartitionStrategy {
public:
    // Seed: fp32/s32 inputs and a Conv2D, Conv2DTranspose, FullyConnected,
    // GlobalPooling, MatMul or Pooling2D (no size test), then the member
    // rule. Member: Reshape always, Shape never, every other kind by the
    // default CoreML rules. False for an empty graph or an invalid index
    // (logged).
    bool CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) override;
};

class SDUNetPatternMgr : public DnnPatternMgr {
public:
    bool Load() override;
    Status PostProcess(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation) override;
};

} // namespace dnn
} // namespace kova
