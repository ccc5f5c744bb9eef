/*
 * Builds CoreML batched-matmul layers. SetParams decides between B held as weights and B as a
 * second input, checks the input count for that case, and attaches the fused activation. It must
 * run first, as AddWeight and AddBias refuse until it stores the parameters pointer. AddWeight
 * writes B transposed through WriteTransposedWeight, which it shares with the fully connected
 * builder.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlMatMulBuilder.h"

#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlFullConBuilder.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::BatchedMatMulLayerParams* CreateMatMulLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_batchedmatmul();
}

bool CoremlMatMulBuilder::HasOneInput() const {
    return mpLayer != nullptr && mpLayer->input_size() == 1 && mpLayer->inputtensor_size() == 1;
}

bool CoremlMatMulBuilder::SetParams(const CoremlMatMulParams& params, int slopeKind, const void* slopes,
                                    int64_t slopeCount) {
    // The name and tensor lists must agree before the input count is judged for either case.
    if (mpLayer == nullptr || mpLayer->input_size() != mpLayer->inputtensor_size()) return false;
    cml::BatchedMatMulLayerParams* matmul = CreateMatMulLayer(mpLayer);
    matmul->set_transposea(false);
    matmul->set_transposeb(false);
    if (!params.isBInput) {
        if (mpLayer->input_size() != 1) {
            KV_LOGE << "[CoreML] MatMul with static B requires 1 inputs";
            return false;
        }
        // hasBias is recorded only in the weights case, since a bias with two inputs is refused
        // below.
        matmul->set_hasbias(params.hasBias);
    } else {
        if (mpLayer->input_size() != 2) {
            KV_LOGE << "[CoreML] MatMul with dynamic B requires 2 inputs";
            return false;
        }
        if (params.hasBias) {
            KV_LOGE << "[CoreML] MatMul two inputs with bias is NOT supported";
            return false;
        }
    }
    // Stored only after the input checks pass, so after a refused first SetParams, AddWeight and
    // AddBias refuse as well.
    mpParams = matmul;
    CoremlActivationParams activation;
    activation.activationKind = params.activationKind;
    activation.alpha = params.alpha;
    activation.beta = params.beta;
    return AddActivationEpilogue(activation, slopeKind, slopes, slopeCount);
}

bool CoremlMatMulBuilder::AddWeight(int dataKind, const void* data, int rows, int cols) {
    if (mpParams == nullptr || !HasOneInput()) return false;
    if (!WriteTransposedWeight(mModelBuilder, mpParams->mutable_weights(), dataKind, data, rows, cols)) return false;
    // For a 3 x 4 B the first dimension is 3 and the second is 4, while the stored values are its
    // 4 x 3 transpose.
    mpParams->set_weightmatrixfirstdimension(static_cast<uint64_t>(rows));
    mpParams->set_weightmatrixseconddimension(static_cast<uint64_t>(cols));
    return true;
}

bool CoremlMatMulBuilder::AddBias(int dataKind, const void* data, int64_t count) {
    if (mpParams == nullptr || mpLayer->input_size() != mpLayer->inputtensor_size()) return false;
    // Without a bias this succeeds at once, whether B is a weight or an input.
    if (!mpParams->hasbias()) return true;
    if (count < 1 || data == nullptr || !HasOneInput()) return false;
    return SetWeight(mpParams->mutable_bias(), dataKind, data, count);
}

} // namespace ucml
} // namespace kova
