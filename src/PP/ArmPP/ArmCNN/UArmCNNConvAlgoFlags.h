#pragma once

// The algorithms a convolution front end may choose among, as a bit set the
// caller passes to Create. The channel-last fp32 front end tests only the
// Winograd bit; every other bit is accepted and ignored. The ARM kernels pass
// ArmCNNConvAlgoAll or ArmCNNConvAlgoAllButWinograd, as their compilation
// options say.

#include <cstdint>

namespace kova {
namespace uarm {

enum EArmCNNConvAlgoFlagBits : int32_t {
    ArmCNNConvAlgoWinogradBit = 4,
    ArmCNNConvAlgoAllButWinograd = 0xFFFB,
    ArmCNNConvAlgoAll = 0xFFFF,
};

} // namespace uarm
} // namespace kova
