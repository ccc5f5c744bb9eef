#include "Vendor/Apple/CoreML/Builders/UCoremlSoftmaxBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlUnaryBuilder.h"

namespace kova {
namespace ucml {

bool CoremlSoftmaxBuilder::SetParams(const CoremlSoftmaxParams& params) {
    if (mpLayer == nullptr) return false;
    mpLayer->mutable_softmaxnd()->set_axis(params.axis);
    if (!params.log) return true;
    // Named "Log" as it is, not after the layer: two log-softmax layers of
    // one model both have a layer of this name.
    CoreML::Specification::NeuralNetworkLayer* log = AddEpilogueLayer(-1);
    if (log == nullptr) return false;
    log->set_name("Log");
    CoremlUnaryBuilder unary(mModelBuilder, log);
    return unary.SetParams({dnn::UnaryKindLog, params.beta});
}

} // namespace ucml
} // namespace kova
