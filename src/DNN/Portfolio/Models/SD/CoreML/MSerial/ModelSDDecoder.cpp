/*
 * Gives the SD decoder choices of the CoreML offload. Seeds and members come from fixed lists of
 * kinds rather than the default CoreML kind rules, and four patterns are loaded in order before
 * the shared refresh.
 */
#include "DNN/Portfolio/Models/SD/CoreML/MSerial/ModelSDDecoder.h"

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "DNN/GraphPattern/Common/PtnFuseFullCon.h"
#include "DNN/GraphPattern/Common/PtnRemoveDiv.h"
#include "DNN/GraphPattern/Coreml/PtnFuseLinear2BN.h"
#include "DNN/GraphPattern/Coreml/PtnGroupNorm.h"
#include "DNN/Portfolio/Models/ModelPostProcess.h"

namespace kova {
namespace dnn {

bool SDDecoderStrategy::CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) {
    if (!DnnGraphPartitionStrategyCoreml::IsSelectableIndex(graph, operatorIndex)) return false;
    const DnnOperator& op = graph.Operators()[static_cast<size_t>(operatorIndex)];
    // This is computed once because both rules accept a MatMul only with two inputs. A one-input
    // MatMul is refused both as a seed and as a member.
    const bool twoInputMatMul = op.kind == OperatorKindMatMul && op.inputs.size() == 2;
    if (asSeed) {
        if (!DnnGraphPartitionStrategyCoreml::HasFp32OrS32Inputs(graph, op)) return false;
        return op.kind == OperatorKindConv2D || op.kind == OperatorKindConv2DTranspose ||
               op.kind == OperatorKindInstanceNorm || twoInputMatMul;
    }
    // Member rule: the listed kinds join with no data-kind test. An Activation joins only when it
    // is a Sigmoid, so a ReLU activation stays off. The default case accepts nothing but a
    // two-input MatMul.
    switch (op.kind) {
    case OperatorKindBatchNorm:
    case OperatorKindBinary:
    case OperatorKindConv2D:
    case OperatorKindConv2DTranspose:
    case OperatorKindElementWise:
    case OperatorKindInstanceNorm:
    case OperatorKindPermute:
    case OperatorKindReduce:
    case OperatorKindReshape:
    case OperatorKindResize2D:
    case OperatorKindSoftmax:
    case OperatorKindSqueeze:
    case OperatorKindUnary:
    case OperatorKindUnsqueeze: return true;
    case OperatorKindActivation: return op.params.ActivationParams.activationKind == ActivationKindSigmoid;
    default: return twoInputMatMul;
    }
}

// The patterns are appended in this order. Only the last AppendPattern's result decides the
// returned value.
bool SDDecoderPatternMgr::Load() {
    AppendPattern<PtnRemoveDiv>();
    AppendPattern<PtnFuseLinear2BN>();
    AppendPattern<PtnFuseFullCon>();
    return AppendPattern<PtnGroupNorm>();
}

Status SDDecoderPatternMgr::PostProcess(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device,
                                        DnnCompilation& compilation) {
    return RefreshRewrittenModel(model, device, compilation);
}

} // namespace dnn
} // namespace kova
