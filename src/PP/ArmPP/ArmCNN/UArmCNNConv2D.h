#pragma once

// The convolution front ends of the ARM back end: one class name, one
// specialisation per element type and tensor layout (1: channel-last fp32,
// 2: channel-last int8, 4: channel-blocked fp32 and fp16), and the algorithm
// permission bits their Create takes.

#include <cstdint>

namespace kova {
namespace uarm {

// Algorithms a caller permits. The front ends read only the Winograd bit and
// accept every other bit unread: the kernels pass 0xFFFF (everything) or
// 0xFFFB (all but Winograd, when the compilation options bar it), the
// transposed convolutions 2.
enum EArmCNNConvAlgoFlagBits : uint32_t {
    ArmCNNConvAlgoWinogradBit = 4,
    ArmCNNConvAlgoAllButWinograd = 0xFFFB,
    ArmCNNConvAlgoAll = 0xFFFF,
};

template<typename T, int Layout>
class ArmCNNConv2D;

} // namespace uarm
} // namespace kova
