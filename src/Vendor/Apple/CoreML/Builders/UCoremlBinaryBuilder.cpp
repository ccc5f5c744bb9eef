/*
 * Sets a scalar add or multiply layer whose alpha is the constant added to or multiplied with the
 * single input. Other kinds are refused through the broadcasting builder's log helper.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlBinaryBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlBinaryNDBuilder.h"

namespace kova {
namespace ucml {

bool CoremlBinaryBuilder::SetParams(int binaryKind, float value) {
    if (mpLayer == nullptr) return false;
    switch (binaryKind) {
    case dnn::BinaryKindAdd: mpLayer->mutable_add()->set_alpha(value); return true;
    case dnn::BinaryKindMul: mpLayer->mutable_multiply()->set_alpha(value); return true;
    default: LogUnsupportedBinary(binaryKind); return false;
    }
}

} // namespace ucml
} // namespace kova
