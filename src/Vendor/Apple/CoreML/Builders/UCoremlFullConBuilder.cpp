/*
 * Builds CoreML inner-product layers for fully connected operators. SetParams checks the input's
 * rank and axis, makes the layer an inner product, and attaches the fused activation and, for
 * ranks 4 and 5, a squeeze. It must run first, since AddWeight and AddBias refuse until it has
 * stored the parameters pointer. AddWeight transposes the graph's matrix through the model
 * builder's scratch buffer with WriteTransposedWeight, which the matmul builder also uses, and
 * records the channel counts.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlFullConBuilder.h"

#include "Foundation/KvLogging.h"
#include "Foundation/TensorOp/ToTranspose.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::InnerProductLayerParams* CreateFullConLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_innerproduct();
}

bool WriteTransposedWeight(CoremlModelBuilder& modelBuilder, cml::WeightParams* weight, int dataKind, const void* data,
                           int rows, int cols) {
    if (data == nullptr || rows < 1 || cols < 1) return false;
    // The product is taken in 64 bits, so rows * cols cannot overflow int before it is compared
    // with MaxWeightCount.
    const int64_t count = static_cast<int64_t>(rows) * cols;
    const int elementSize = StorageDataKindInfo::GetElementSize(dataKind);
    if (elementSize == 0 || count > CoremlLayerBuilder::MaxWeightCount) return false;
    std::vector<uint8_t>& scratch = modelBuilder.ScratchBuffer();
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(elementSize);
    // The scratch buffer only grows here and never shrinks, so one allocation serves later weights
    // of equal or smaller size.
    if (scratch.size() < bytes) scratch.resize(bytes);
    if (!Transpose2D(scratch.data(), rows, data, cols, 1, rows, cols, static_cast<size_t>(elementSize))) return false;
    return CoremlLayerBuilder::SetWeight(weight, dataKind, scratch.data(), count);
}

bool CoremlFullConBuilder::HasOneInput() const {
    return mpLayer != nullptr && mpLayer->input_size() == 1 && mpLayer->inputtensor_size() == 1;
}

bool CoremlFullConBuilder::SetParams(const CoremlFullConParams& params, int slopeKind, const void* slopes,
                                     int64_t slopeCount) {
    if (!HasOneInput()) return false;
    const int rank = static_cast<int>(mpLayer->inputtensor(0).rank());
    if (rank < 1 || rank > 5) {
        KV_LOGE << "[CoreML] FullCon with input dimension " << rank << " is "
                << "NOT supported by CoreML";
        return false;
    }
    static const int expectedAxis[] = {0, 0, 1, 2, 1, 2};
    // Folds a negative axis into 0..rank-1 before the lookup. For rank 4 and axis -3, ((-3 % 4) +
    // 4) % 4 = 1, which matches expectedAxis[4] = 1. Index 0 of the table is never read, as rank 1
    // is the lowest allowed.
    const int axis = ((params.axis % rank) + rank) % rank;
    if (axis != expectedAxis[rank]) {
        KV_LOGE << "[CoreML] FullCon with axis " << params.axis << " is NOT "
                << "supported by CoreML";
        return false;
    }
    mpParams = CreateFullConLayer(mpLayer);
    mpParams->set_hasbias(params.hasBias);
    CoremlActivationParams activation;
    activation.activationKind = params.activationKind;
    activation.alpha = params.alpha;
    activation.beta = params.beta;
    // The activation epilogue is attached before the squeeze, so for ranks 4 and 5 it is added
    // first.
    if (!AddActivationEpilogue(activation, slopeKind, slopes, slopeCount)) return false;
    if (rank < 4) return true;
    cml::NeuralNetworkLayer* squeeze = AddNamedEpilogueLayer(-1, "_squeeze");
    if (squeeze == nullptr) return false;
    cml::SqueezeLayerParams* axes = squeeze->mutable_squeeze();
    axes->add_axes(-1);
    axes->add_axes(-2);
    return true;
}

bool CoremlFullConBuilder::AddWeight(int dataKind, const void* data, int rows, int cols) {
    if (mpParams == nullptr || !HasOneInput()) return false;
    if (!WriteTransposedWeight(mModelBuilder, mpParams->mutable_weights(), dataKind, data, rows, cols)) return false;
    // Rows are the input channels because the graph's matrix has one row per input; cols are the
    // outputs.
    mpParams->set_inputchannels(static_cast<uint64_t>(rows));
    mpParams->set_outputchannels(static_cast<uint64_t>(cols));
    return true;
}

bool CoremlFullConBuilder::AddBias(int dataKind, const void* data, int64_t count) {
    if (mpParams == nullptr || mpLayer->input_size() != mpLayer->inputtensor_size()) return false;
    // Without a bias the call succeeds at once, before the data, count and one-input checks, so a
    // null data pointer is accepted in that case.
    if (!mpParams->hasbias()) return true;
    if (count < 1 || data == nullptr || !HasOneInput()) return false;
    return SetWeight(mpParams->mutable_bias(), dataKind, data, count);
}

} // namespace ucml
} // namespace kova
