/*
 * Fills the converter registry that Convert consults for every ONNX node. Each RegisterOpConverter
 * call maps an op type to the factory of its converter class and records that class's count of
 * fixed read-write inputs. Every registration here passes an empty key, so each class is filed
 * under its own op type. A later entry for a key overwrites an earlier one, so call order matters
 * only between classes of the same op type. The custom operators' converters come last and would
 * win any such clash, and the custom operators themselves are registered with the DNN library just
 * before them.
 */
#include "Tools/OnnxToKova/OnnxConverter.h"

#include "CustomOps/CustomOpsRegistry.h"
#include "Tools/OnnxToKova/Converters/ATen/CvtOnnxFakeQuantize.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxArgMaxMin.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBinary.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxConstant.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxCumSum.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxConv.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxCustomOps.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxGemm.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxNeuron.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxNorm.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxPooling.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxRecurrent.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxReduce.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxResize.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxSoftmax.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxUnary.h"

// The indexing, padding and shape family.
#include "Tools/OnnxToKova/Converters/CvtOnnxConcatPad.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxGather.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxShapeOps.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxSliceSplit.h"

namespace kova {
namespace onnxtokova {

// mVerbose is set before any registration and later decides whether Convert logs each node and
// round; the constructor itself logs nothing. Every call below writes both maps, so after
// construction each op type registered here has a creator and a fixed-input count.
OnnxConverter::OnnxConverter(bool verbose) : mVerbose(verbose) {
    // Indexing, concatenation, padding, shape, slice and split converters.
    RegisterOpConverter<CvtOnnxConcat>("");
    // Each call instantiates CreateOpCvt for its class, so the class must expose kOpType and
    // kNumFixedInputs and be constructible from a CvtOnnxBase::Context.
    RegisterOpConverter<CvtOnnxDepthToSpace>("");
    RegisterOpConverter<CvtOnnxExpand>("");
    RegisterOpConverter<CvtOnnxFlatten>("");
    RegisterOpConverter<CvtOnnxGather>("");
    RegisterOpConverter<CvtOnnxGatherElements>("");
    RegisterOpConverter<CvtOnnxPad>("");
    RegisterOpConverter<CvtOnnxRange>("");
    RegisterOpConverter<CvtOnnxReshape>("");
    RegisterOpConverter<CvtOnnxScatterND>("");
    RegisterOpConverter<CvtOnnxShape>("");
    RegisterOpConverter<CvtOnnxSlice>("");
    RegisterOpConverter<CvtOnnxSpaceToDepth>("");
    RegisterOpConverter<CvtOnnxSplit>("");
    RegisterOpConverter<CvtOnnxSqueeze>("");
    RegisterOpConverter<CvtOnnxTile>("");
    RegisterOpConverter<CvtOnnxTranspose>("");
    RegisterOpConverter<CvtOnnxUnsqueeze>("");

    // Built-in converters in the order of the registry table; each family
    // adds its rows in place. No two classes share a key.
    RegisterOpConverter<CvtOnnxBinaryAdd>("");
    // Each binary, comparison and logic class is registered separately, so every one of them needs
    // its own distinct kOpType; two classes sharing one would leave only the later registration
    // reachable.
    RegisterOpConverter<CvtOnnxBinarySub>("");
    RegisterOpConverter<CvtOnnxBinaryMul>("");
    RegisterOpConverter<CvtOnnxBinaryDiv>("");
    RegisterOpConverter<CvtOnnxBinaryPow>("");
    RegisterOpConverter<CvtOnnxBinaryMax>("");
    RegisterOpConverter<CvtOnnxBinaryMin>("");
    RegisterOpConverter<CvtOnnxBinaryMean>("");
    RegisterOpConverter<CvtOnnxBinaryAnd>("");
    RegisterOpConverter<CvtOnnxBinaryOr>("");
    RegisterOpConverter<CvtOnnxBinaryXor>("");
    RegisterOpConverter<CvtOnnxBinaryEqual>("");
    RegisterOpConverter<CvtOnnxBinaryGreater>("");
    RegisterOpConverter<CvtOnnxBinaryGreaterEqual>("");
    RegisterOpConverter<CvtOnnxBinaryLess>("");
    RegisterOpConverter<CvtOnnxBinaryLessEqual>("");
    RegisterOpConverter<CvtOnnxBitShift>("");
    RegisterOpConverter<CvtOnnxCast>("");
    RegisterOpConverter<CvtOnnxUnaryNeg>("");
    RegisterOpConverter<CvtOnnxUnaryCeil>("");
    RegisterOpConverter<CvtOnnxUnaryFloor>("");
    RegisterOpConverter<CvtOnnxUnaryReciprocal>("");
    RegisterOpConverter<CvtOnnxUnarySqrt>("");
    RegisterOpConverter<CvtOnnxUnaryExp>("");
    RegisterOpConverter<CvtOnnxUnaryExpM1>("");
    RegisterOpConverter<CvtOnnxUnaryLog>("");
    RegisterOpConverter<CvtOnnxUnaryLog1P>("");
    RegisterOpConverter<CvtOnnxUnaryErf>("");
    RegisterOpConverter<CvtOnnxUnaryAcos>("");
    RegisterOpConverter<CvtOnnxUnaryAcosh>("");
    RegisterOpConverter<CvtOnnxUnaryAsin>("");
    RegisterOpConverter<CvtOnnxUnaryAsinh>("");
    RegisterOpConverter<CvtOnnxUnarySin>("");
    RegisterOpConverter<CvtOnnxUnarySinh>("");
    RegisterOpConverter<CvtOnnxUnaryAtan>("");
    RegisterOpConverter<CvtOnnxUnaryAtanh>("");
    RegisterOpConverter<CvtOnnxUnaryTan>("");
    RegisterOpConverter<CvtOnnxUnaryNot>("");
    RegisterOpConverter<CvtOnnxUnaryCos>("");
    RegisterOpConverter<CvtOnnxWhere>("");
    RegisterOpConverter<CvtOnnxAbs>("");
    RegisterOpConverter<CvtOnnxAveragePool>("");
    RegisterOpConverter<CvtOnnxBN>("");
    RegisterOpConverter<CvtOnnxClip>("");
    RegisterOpConverter<CvtOnnxConv>("");
    RegisterOpConverter<CvtOnnxConvTranspose>("");
    RegisterOpConverter<CvtOnnxElu>("");
    // The two fake-quantize classes come from the ATen converter header; like every other class
    // here they are found only by an exact op-type match, so a node whose op type differs in case
    // is reported as unsupported.
    RegisterOpConverter<CvtOnnxFakeQuantizePerChannel>("");
    RegisterOpConverter<CvtOnnxFakeQuantizePerTensor>("");
    RegisterOpConverter<CvtOnnxGELU>("");
    RegisterOpConverter<CvtOnnxGemm>("");
    RegisterOpConverter<CvtOnnxGlobalAveragePool>("");
    RegisterOpConverter<CvtOnnxGlobalMaxPool>("");
    RegisterOpConverter<CvtOnnxGroupNorm>("");
    RegisterOpConverter<CvtOnnxHardSigmoid>("");
    RegisterOpConverter<CvtOnnxHardSwish>("");
    RegisterOpConverter<CvtOnnxHSigmoid>("");
    RegisterOpConverter<CvtOnnxHSwish>("");
    RegisterOpConverter<CvtOnnxInstNorm>("");
    RegisterOpConverter<CvtOnnxLayerNorm>("");
    RegisterOpConverter<CvtOnnxLeakyRelu>("");
    RegisterOpConverter<CvtOnnxLpNorm>("");
    RegisterOpConverter<CvtOnnxLRN>("");
    RegisterOpConverter<CvtOnnxMatMul>("");
    RegisterOpConverter<CvtOnnxMaxPool>("");
    RegisterOpConverter<CvtOnnxPRelu>("");
    RegisterOpConverter<CvtOnnxRelu>("");
    RegisterOpConverter<CvtOnnxRelu6>("");
    RegisterOpConverter<CvtOnnxResize>("");
    RegisterOpConverter<CvtOnnxSelu>("");
    RegisterOpConverter<CvtOnnxSigmoid>("");
    RegisterOpConverter<CvtOnnxSoftPlus>("");
    RegisterOpConverter<CvtOnnxSoftSign>("");
    RegisterOpConverter<CvtOnnxTanh>("");
    RegisterOpConverter<CvtOnnxThresholdedRelu>("");
    RegisterOpConverter<CvtOnnxUpsample>("");
    // The fixed-input counts recorded with the constant and dropout converters go into the same
    // per-op-type map that the model preparation reads to decide which Constant nodes stay in the
    // graph.
    RegisterOpConverter<CvtOnnxConstant>("");
    RegisterOpConverter<CvtOnnxConstantOfShape>("");
    RegisterOpConverter<CvtOnnxDropout>("");

    // Reductions, arg-max/arg-min, softmax, cumulative sum and recurrent.
    RegisterOpConverter<CvtOnnxReduceL1>("");
    // A node whose op type appears in none of these calls makes Convert fail with an
    // unsupported-type message, so supporting a new ONNX operator means adding one line to a
    // family here.
    RegisterOpConverter<CvtOnnxReduceL2>("");
    RegisterOpConverter<CvtOnnxReduceLogSum>("");
    RegisterOpConverter<CvtOnnxReduceLogSumExp>("");
    RegisterOpConverter<CvtOnnxReduceMax>("");
    RegisterOpConverter<CvtOnnxReduceMean>("");
    RegisterOpConverter<CvtOnnxReduceMin>("");
    RegisterOpConverter<CvtOnnxReduceProd>("");
    RegisterOpConverter<CvtOnnxReduceSum>("");
    RegisterOpConverter<CvtOnnxReduceSumSquare>("");
    RegisterOpConverter<CvtOnnxArgMax>("");
    RegisterOpConverter<CvtOnnxArgMin>("");
    RegisterOpConverter<CvtOnnxSoftmax>("");
    RegisterOpConverter<CvtOnnxLogSoftmax>("");
    RegisterOpConverter<CvtOnnxCumSum>("");
    RegisterOpConverter<CvtOnnxLSTM>("");
    RegisterOpConverter<CvtOnnxGRU>("");
    RegisterOpConverter<CvtOnnxRNN>("");

    // The custom operators' objects must be creatable before their
    // converters run.
    dnn::RegisterCustomOps();
    // Runs after dnn::RegisterCustomOps and after every built-in registration, so the custom
    // converters' entries replace any built-in entry with the same key.
    RegisterCustomOpConverters(*this);
}

// Can also be called on its own against an existing converter; repeating it only rewrites the same
// four entries with the same factories and counts.
void RegisterCustomOpConverters(OnnxConverter& converter) {
    converter.RegisterOpConverter<CvtOnnxTrilu>("");
    converter.RegisterOpConverter<CvtOnnxPriorBox>("");
    converter.RegisterOpConverter<CvtOnnxBucketize>("");
    converter.RegisterOpConverter<CvtOnnxOneHot>("");
}

} // namespace onnxtokova
} // namespace kova
