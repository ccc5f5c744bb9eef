/*
 * Converts ONNX Gemm into a FullyConnected operator and MatMul into a MatMul operator. Gemm's
 * ConvertParam accepts only alpha = beta = 1 with A untransposed, records transB and takes the
 * input and output counts from B's 2-D shape. Its AddWeight then emits B, transposed into a new
 * block when transB is set, followed by C as the bias. ConvertParam has to run before AddWeight,
 * because AddWeight reads mTransB. MatMul marks each of its two inputs as dynamic or constant and
 * passes the constants on as weights.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxGemm.h"

#include <cstring>

#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

CvtOnnxGemm::CvtOnnxGemm(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindFullyConnected;
    // No fused activation: the kind is None and both constants are 0.
    mOperator.params.FullyConnectedParams.activation = {dnn::ActivationKindNone, 0.0f, 0.0f};
}

bool CvtOnnxGemm::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    float alpha = 1.0f;
    (void)attributes.Get(alpha, "alpha");
    if (mVerbose) KV_LOGV << "    alpha  = " << alpha;
    // An exact comparison: any alpha other than 1.0f, such as 0.5, is refused.
    if (alpha != 1.0f) {
        KV_LOGE << mLabel << ": alpha only support 1.0 now, rather than: " << alpha;
        return false;
    }
    float beta = 1.0f;
    (void)attributes.Get(beta, "beta");
    if (beta != 1.0f) {
        KV_LOGE << mLabel << ": beta only support 1.0 now, rather than: " << beta;
        return false;
    }
    int transA = 0;
    if (!GetOptionalAttribute(attributes, transA, "transA")) return false;
    if (transA != 0) {
        KV_LOGE << mLabel << ": NO support input A transpose ";
        return false;
    }
    int transB = 0;
    if (!GetOptionalAttribute(attributes, transB, "transB")) return false;
    if (mVerbose) KV_LOGV << "    transB  = " << transB;
    // Kept for AddWeight, which reads it to decide whether B is transposed.
    mTransB = transB != 0;

    if (mpNode->input_size() != 3) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 3, rather than: " << mpNode->input_size();
        return false;
    }
    const dnn::DnnReadOnlyOperand* b = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    // B must be a constant of rank 2; otherwise the node is refused without a message.
    if (!b || b->tensorParams.logicShape.Size() != 2) return false;
    const auto& shape = b->tensorParams.logicShape;
    dnn::DnnOpFullyConnectedParams& params = mOperator.params.FullyConnectedParams;
    // Without transB, B is (K, N); with it, B is (N, K). A (3, 4) B with transB therefore gives 4
    // inputs and 3 outputs.
    params.numInputs = mTransB ? shape[1] : shape[0];
    params.numOutputs = mTransB ? shape[0] : shape[1];
    // Axis 1 with a bias, since C is always the third input here.
    params.axis = 1;
    params.hasBias = 1;
    return true;
}

bool CvtOnnxGemm::AddWeight() {
    if (mpNode->input_size() != 3) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 3, rather than: " << mpNode->input_size();
        return false;
    }
    const dnn::DnnReadOnlyOperand* b = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    const dnn::DnnReadOnlyOperand* c = mpOnnxModel->GetReadOnlyOperand(mpNode->input(2));
    if (!b || !c) return false;
    // Two slots, filled below in the order weight and then bias.
    mWeights.assign(2, dnn::DnnReadOnlyOperand());
    dnn::DnnReadOnlyOperand& weight = mWeights[0];
    weight = *b;
    if (mTransB) {
        const auto& shape = b->tensorParams.logicShape;
        if (shape.Size() != 2) return false;
        const int kind = b->tensorParams.dataKind;
        if (kind != StorageDataKindFloat32 && kind != StorageDataKindFloat16) {
            KV_LOGE << mLabel << ": Unsupported data type of tensor " << b->name;
            return false;
        }
        const long long n = shape[0];
        const long long k = shape[1];
        const size_t elementSize = kind == StorageDataKindFloat32 ? 4 : 2;
        // The transpose is read from B's block: it must hold the whole shape.
        if (n < 1 || k < 1 || !b->data.HasData() || !b->HasEnoughData()) return false;
        // A block of its own: B itself stays as the file gave it, for any
        // other node that reads it.
        dnn::DnnReadOnlyOperand transposed;
        transposed.name = b->name + "_transposed";
        transposed.tensorParams = b->tensorParams;
        // The new block holds n * k elements of 2 or 4 bytes each.
        if (!transposed.data.Create(static_cast<size_t>(n * k) * elementSize, 64) || !transposed.data.HasData()) {
            return false;
        }
        const unsigned char* src = static_cast<const unsigned char*>(b->data.Data());
        unsigned char* dst = static_cast<unsigned char*>(transposed.data.Data());
        for (long long i = 0; i < k; ++i) {
            for (long long j = 0; j < n; ++j) {
                // Source element (j, i) of the n-by-k B goes to (i, j) of the k-by-n copy. With n
                // = 2 and k = 3, source offset 1*3+0 = 3 lands at 0*2+1 = 1.
                std::memcpy(dst + (i * n + j) * elementSize, src + (j * k + i) * elementSize, elementSize);
            }
        }
        // The copy is now (K, N), matching the untransposed layout.
        transposed.tensorParams.logicShape = dnn::DnnSizeLimitedArray<int, 8>{static_cast<int>(k), static_cast<int>(n)};
        dnn::DnnQuantParams& quant = transposed.tensorParams.quantParams;
        if (transposed.tensorParams.isQuantized && quant.numScaleAndZeroPoints > 1) {
            // Per-axis quantization follows the swapped axes, with a negative axis taken modulo 2:
            // 0 or -2 becomes 1, and 1 or -1 becomes 0.
            quant.axis = (((quant.axis % 2) + 2) % 2) == 0 ? 1 : 0;
        }
        weight = transposed;
    }
    mWeights[1] = *c;
    const auto& weightShape = weight.tensorParams.logicShape;
    const auto& biasShape = c->tensorParams.logicShape;
    // The bias must be one-dimensional, with one value per output column, weightShape[1].
    return weightShape.Size() == 2 && biasShape.Size() == 1 && biasShape[0] == weightShape[1];
}

CvtOnnxMatMul::CvtOnnxMatMul(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindMatMul;
    mOperator.params.MatMulParams.activation = {dnn::ActivationKindNone, 0.0f, 0.0f};
}

bool CvtOnnxMatMul::ConvertParam() {
    if (mpNode->input_size() != 2) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 2, rather than: " << mpNode->input_size();
        return false;
    }
    dnn::DnnOpMatMulParams& params = mOperator.params.MatMulParams;
    // 1 marks an input that is not a constant, so it must come in as a read-write operand.
    params.dynamicA = mpOnnxModel->GetReadOnlyOperand(mpNode->input(0)) ? 0 : 1;
    params.dynamicB = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1)) ? 0 : 1;
    // 0, 1 or 2, the sum of the two flags.
    mNumRWInputs = params.dynamicA + params.dynamicB;
    return true;
}

bool CvtOnnxMatMul::AddWeight() {
    if (mpNode->input_size() != 2) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 2, rather than: " << mpNode->input_size();
        return false;
    }
    mWeights.clear();
    // Constants are pushed in input order, so a constant A always comes before a constant B.
    for (int i = 0; i < 2; ++i) {
        const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(mpNode->input(i));
        if (operand) mWeights.push_back(*operand);
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
