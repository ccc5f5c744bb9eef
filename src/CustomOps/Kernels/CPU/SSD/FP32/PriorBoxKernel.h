#pragma once

// What the three fp32 prior-box kernels share: they differ only in the rank
// of their input tensors and the axes that hold H and W.

#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {

template<int Rank, int HAxis, int WAxis>
class KerPriorBoxOf : public DnnKernel<OperatorKindCustom, CustomOpTypeIDPriorBox> {
public:
    // Two inputs (feature map, image) and one output.
    bool Compile(const DnnOperandsRef&, const DnnCompilationOptions&) override {
        const DnnOperator& op = Operator();
        return op.inputs.size() == 2 && op.outputs.size() == 1;
    }

    // Regenerates the whole output from the sizes of both inputs; false when
    // an input has another rank than the layout's, or as CalculatePriorBoxes.
    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = Operator();
        if (op.inputs.size() != 2 || op.outputs.size() != 1) return false;
        const auto* priorBox = dynamic_cast<const OpPriorBox*>(op.customOp.Get());
        if (!priorBox || priorBox->GetTypeID() != op.params.CustomParams.customOpTypeID) return false;
        const CPUTensor& feature = workspace.CpuTensorB(op.inputs[0]);
        const CPUTensor& image = workspace.CpuTensorB(op.inputs[1]);
        if (feature.Rank() != Rank || image.Rank() != Rank) return false;
        CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
        return priorBox->CalculatePriorBoxes(out, feature.Shape()[HAxis], feature.Shape()[WAxis], image.Shape()[HAxis],
                                             image.Shape()[WAxis]);
    }
};

} // namespace dnn
} // namespace kova
