#pragma once

// The reshape layers. A static shape (in the parameters) of the input's rank
// makes a rank-preserving reshape, of another rank a static reshape; a shape
// from a second input makes a dynamic reshape.

#include <vector>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlReshapeParams {
    std::vector<int> shape;
    bool isStatic = true; // the shape is the one above, not a second input
};

class CoremlReshapeBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs one input tensor per name. Static: exactly one input
    // and a shape that is not empty with at most one -1 ("[CoreML] Empty
    // shape or more than one -1 is illegal"). Dynamic: exactly two inputs
    // ("[CoreML] Reshape dynamic requires two inputs").
    bool SetParams(const CoremlReshapeParams& params);
};

} // namespace ucml
} // namespace kova
