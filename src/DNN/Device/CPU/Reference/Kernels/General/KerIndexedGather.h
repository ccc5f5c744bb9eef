#pragma once

// The kernels that pick elements of input 0 by an index tensor (Gather,
// GatherElements): the index tensor is weight 0 or, when the operator says
// so, input 1. They differ only in their parameter record and algorithm.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<int Kind, typename ParamsT, ParamsT DnnOperatorParams::*kParams, typename Algorithm>
class KerIndexedGather : public DnnKernel<Kind, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override {
        const DnnOperator& op = this->Operator();
        const ParamsT& p = op.params.*kParams;
        if (p.useDynamicIndices == 0 && !this->ShareWeightTo(mIndices, 0)) return false;
        KV_CHECK(op.inputs.size() == ExpectedInputs(p) && op.outputs.size() == 1);
        return mGather.Create(typename Algorithm::Params(p));
    }

    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = this->Operator();
        const ParamsT& p = op.params.*kParams;
        if (op.inputs.size() != ExpectedInputs(p)) return false;
        const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
        const CPUTensor& indices = p.useDynamicIndices != 0 ? workspace.CpuTensorB(op.inputs[1]) : mIndices;
        CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
        return mGather.Execute(out, in, indices);
    }

protected:
    static size_t ExpectedInputs(const ParamsT& p) { return p.useDynamicIndices != 0 ? 2 : 1; }

    Algorithm mGather;
    CPUTensor mIndices; // the indices weight, shared
};

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
