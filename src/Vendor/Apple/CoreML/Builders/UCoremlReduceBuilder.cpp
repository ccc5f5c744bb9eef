/*
 * Turns the operator's reduce parameters into one of CoreML's ten reduce layers, or into an
 * identity linear activation when the reduction is a pass-through. SetParams first requires a
 * single input. It then either hands the same layer to the activation builder, or picks the reduce
 * message by kind and fills it through FillReduce.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlReduceBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

// True only for a sum. Other kinds with no axes still reduce, over every axis, because FillReduce
// sets reduceAll for an empty list.
bool CoremlReduceParams::IsNoop() const {
    return reduceKind == dnn::ReduceKindSum && axes.empty() && noopWithEmptyAxes;
}

namespace {

// Every reduction message has the same three fields.
template<typename Message>
void FillReduce(Message* message, const CoremlReduceParams& params) {
    // An empty axis list means every axis: no axes are added and reduceAll is set. For example,
    // axes {} gives reduceAll true, and axes {1, 2} gives reduceAll false.
    for (const int axis : params.axes) message->add_axes(axis);
    message->set_reduceall(params.axes.empty());
    message->set_keepdims(params.keepDims);
}

} // namespace

bool CoremlReduceBuilder::SetParams(const CoremlReduceParams& params) {
    if (CoremlLayerInputCount(mpLayer) != 1) return false;
    if (params.IsNoop()) {
        // The name changes before the activation builder fills the layer, so the identity layer
        // carries the same "_act" suffix that fused activation epilogues get.
        mpLayer->set_name(mpLayer->name() + "_act");
        CoremlActivationBuilder identity(mModelBuilder, mpLayer);
        CoremlActivationParams linear;
        linear.activationKind = dnn::ActivationKindNone;
        return identity.SetParams(linear, StorageDataKindFloat32, nullptr, 0);
    }
    switch (params.reduceKind) {
    case dnn::ReduceKindL1: FillReduce(mpLayer->mutable_reducel1(), params); return true;
    case dnn::ReduceKindL2: FillReduce(mpLayer->mutable_reducel2(), params); return true;
    case dnn::ReduceKindLogSum: FillReduce(mpLayer->mutable_reducelogsum(), params); return true;
    case dnn::ReduceKindLogSumExp: FillReduce(mpLayer->mutable_reducelogsumexp(), params); return true;
    case dnn::ReduceKindMax: FillReduce(mpLayer->mutable_reducemax(), params); return true;
    case dnn::ReduceKindMean: FillReduce(mpLayer->mutable_reducemean(), params); return true;
    case dnn::ReduceKindMin: FillReduce(mpLayer->mutable_reducemin(), params); return true;
    case dnn::ReduceKindProd: FillReduce(mpLayer->mutable_reduceprod(), params); return true;
    case dnn::ReduceKindSum: FillReduce(mpLayer->mutable_reducesum(), params); return true;
    case dnn::ReduceKindSumSquare: FillReduce(mpLayer->mutable_reducesumsquare(), params); return true;
    default:
        KV_LOGE << "[CoreML] Reduce " << params.reduceKind << " is NOT supported "
                << "by CoreML";
        return false;
    }
}

} // namespace ucml
} // namespace kova
