#pragma once

// Scalar helpers of the fp32 channel-last pooling and depthwise kernels.

namespace kova {
namespace uarm {
namespace fp32 {

// The maximum as the vector instruction takes it: a NaN in either operand
// gives NaN. The channel tails use it so that a channel's result does not
// depend on whether a vector or a scalar loop served it.
inline float MaxPropagatingNaN(float a, float b) {
    return (a > b || a != a) ? a : b;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
