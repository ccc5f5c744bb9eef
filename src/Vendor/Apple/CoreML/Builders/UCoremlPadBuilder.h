#pragma once

// The padding layers. Amounts on the last two axes only make a padding layer
// (constant, reflection or replication; CoreML's takes inputs of rank 3 or
// more); a constant pad that also pads leading axes, or of fewer than three
// axes, makes a constant-padding layer over every axis. With a second input
// (the amounts) only the constant form exists.

#include <cstdint>
#include <vector>

#include "Foundation/KvStorageDataKind.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlPadParams {
    int mode = 0; // 0 constant, 1 edge, 4 reflect
    std::vector<int64_t> padsB;
    std::vector<int64_t> padsE;
    EStorageDataKind constantDataKind = StorageDataKindFloat32;
    float constant = 0.0f;
};

class CoremlPadBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs one or two inputs, one input tensor per name. Refusals
    // with a message: a constant of a non-floating kind ("[CoreML] Padding
    // layer ONLY supports floating-point constants"), a second input to a
    // non-constant pad ("[CoreML] Non-constant padding layer ONLY supports one
    // input"), a non-constant pad of fewer than two axes ("... with dim < 2
    // is NOT supported") or padding an axis before the last two ("... with
    // dim >= 3 is NOT supported"); without one: begin and end lists of
    // different lengths or of none or more than 8 entries.
    bool SetParams(const CoremlPadParams& params);
};

} // namespace ucml
} // namespace kova
