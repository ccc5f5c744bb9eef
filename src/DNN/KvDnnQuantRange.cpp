/*
 * Checks the bit depth and derives the signed integer range from it: bitDepth 8 gives qmax 127,
 * and qmin -128 with fullRange set or -127 without.
 */
#include "DNN/KvDnnQuantRange.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnQuantRange::Validate() const {
    // Negative depths wrap to large unsigned values and fail.
    if (static_cast<unsigned>(bitDepth) > 8u) {
        KV_LOGE << "Illegal parameter: Quantize bitDepth MUST in [0, 8]";
        return false;
    }
    return true;
}

int DnnQuantRange::QMax() const {
    if (bitDepth < 1 || bitDepth > 8) return 0;
    return (1 << (bitDepth - 1)) - 1;
}

int DnnQuantRange::QMin() const {
    if (bitDepth < 1 || bitDepth > 8) return 0;
    return -(1 << (bitDepth - 1)) + (fullRange != 0 ? 0 : 1);
}

} // namespace dnn
} // namespace kova
