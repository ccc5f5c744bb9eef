#pragma once

// The SD decoder family of the CoreML offload (model kind 4, set directly):
// its partition strategy and its pattern manager.
//
// The strategy asks no per-kind rule: convolutions, instance normalisation
// and two-input matrix products start a sub-graph, a fixed list of kinds
// joins one (of the activations only Sigmoid).

#include "DNN/GraphPattern/GraphPatternMgr.h"
#include "DNN/KvDnnGraphPart.h"

namespace kova {
namespace dnn {

class SDDecoderStrategy : public IDnnGraphPartitionStrategy {
public:
    // Seed: fp32/s32 inputs and a Conv2D, Conv2DTranspose, InstanceNorm or
    // a MatMul with two read-write inputs. Member: BatchNorm, Binary,
    // Conv2D, Conv2DTranspose, ElementWise, InstanceNorm, Permute, Reduce,
    // Reshape, Resize2D, Softmax, Squeeze, Unary, Unsqueeze, a Sigmoid
    // Activation, or a MatMul with two read-write inputs. False for an empty
    // graph or an invalid index (logged).
    bool CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) override;
};

// Division by ones removed, per-channel multiply-add as BatchNorm, matmul
// with bias as FullyConnected, group normalisation.
class SDDecoderPatternMgr : public DnnPatternMgr {
public:
    bool Load() override;
    Status PostProcess(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation) override;
};

} // namespace dnn
} // namespace kova
