#pragma once

// The kernel of the CoreML operator: `Compile` loads the compiled CoreML
// model once; each `Execute` hands the operator's input tensors to CoreML in
// place (multi-arrays over the workspace memory with the tensors' own
// strides, no copy), predicts, gives each output tensor its shape and copies
// CoreML's result into it.
//
// Output shapes: with exactly one input whose shape is one of its enumerated
// shapes (the shape table), every output listed there takes its shape of the
// same position; otherwise an output keeps its rank and takes the trailing
// sizes of CoreML's array. Filed in the CPU registry under the CoreML
// operator's key on NCHW, any data kind (`Register`).

#include <memory>
#include <string>

#include "DNN/GraphOps/Vendor/Apple/CoreML/OpCoreml.h"
#include "DNN/KvDnnKernel.h"
#include "Vendor/Apple/CoreML/UCoremlPlatform.h"

namespace kova {
namespace dnn {

class KerCoreml : public DnnKernel<OperatorKindCustom, CustomOpTypeIDCoreml> {
public:
    // Takes the operator's model path and shape table and loads the model;
    // false without a CoreML operator object, and when the model does not
    // load ("[CoreML] Failed to load CoreML model: <description>").
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a message, for an operand index outside the workspace,
    // a tensor without memory, an input of a data kind other than s32 or
    // fp32, a missing output feature, an output of higher rank than CoreML's
    // array, an enumerated shape of another element count or beyond its
    // list, a result that does not fill the output, and a refused reshape;
    // with "[CoreML] Failed to construct CoreML input for operand #<i>: ..."
    // or "[CoreML] Failed to construct CoreML inputs: ..." when CoreML
    // refuses an input or the prediction. Outputs copied before a failure
    // keep their new contents.
    bool Execute(DnnWorkspace& workspace) const override;

    // Files the kernel in the device's registry: key 0x46FFFB (the CoreML
    // operator on NCHW, CPU, any data kind), replacing an earlier entry.
    static void Register(DnnDevice<DnnDeviceKindCPU>& device);

    const std::string& ModelPath() const { return mModelPath; }
    const OpCoreml::ShapeTable& ShapeTable() const { return mShapeTable; }

private:
    std::string mModelPath;
    OpCoreml::ShapeTable mShapeTable;
    // Predicting changes nothing the kernel owns in the sense of its state;
    // the pointer lets the const Execute call it.
    std::unique_ptr<ucml::ICoremlModel> mpModel;
};

} // namespace dnn
} // namespace kova
