#include "Tools/OnnxToKova/OnnxConverter.h"

#include "CustomOps/CustomOpsRegistry.h"
#include "Tools/OnnxToKova/Converters/ATen/CvtOnnxFakeQuantize.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxConv.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxCustomOps.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxGemm.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxNeuron.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxNorm.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxPooling.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxResize.h"

namespace kova {
namespace onnxtokova {

OnnxConverter::OnnxConverter(bool verbose) : mVerbose(verbose) {
    // Built-in converters in the order of the registry table; each family
    // adds its rows in place. No two classes share a key.
    RegisterOpConverter<CvtOnnxAbs>("");
    RegisterOpConverter<CvtOnnxAveragePool>("");
    RegisterOpConverter<CvtOnnxBN>("");
    RegisterOpConverter<CvtOnnxClip>("");
    RegisterOpConverter<CvtOnnxConv>("");
    RegisterOpConverter<CvtOnnxConvTranspose>("");
    RegisterOpConverter<CvtOnnxElu>("");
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

    // The custom operators' objects must be creatable before their
    // converters run.
    dnn::RegisterCustomOps();
    RegisterCustomOpConverters(*this);
}

void RegisterCustomOpConverters(OnnxConverter& converter) {
    converter.RegisterOpConverter<CvtOnnxTrilu>("");
    converter.RegisterOpConverter<CvtOnnxPriorBox>("");
    converter.RegisterOpConverter<CvtOnnxBucketize>("");
    converter.RegisterOpConverter<CvtOnnxOneHot>("");
}

} // namespace onnxtokova
} // namespace kova
