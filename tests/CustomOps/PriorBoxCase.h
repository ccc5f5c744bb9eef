#pragma once

// The prior-box parameters of a reference case of make_custom_op_refs.py:
// min sizes, max sizes, aspect ratios, variances, then the scalars (flip,
// clip, image size, steps, offset, generator kind, ...) as float64.

#include <vector>

#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "Support/KvTestRefCases.h"

namespace kova {
namespace dnn {
namespace test {

// The input layout left as Params has it.
inline OpPriorBox::Params ParamsOf(const ::kova::test::RefCase& c) {
    const std::vector<double> s = c.inputs[4].As<double>();
    OpPriorBox::Params p;
    p.minSizes = c.inputs[0].As<float>();
    p.maxSizes = c.inputs[1].As<float>();
    p.aspectRatios = c.inputs[2].As<float>();
    p.variances = c.inputs[3].As<float>();
    p.flip = static_cast<int32_t>(s[0]);
    p.clip = static_cast<int32_t>(s[1]);
    p.imgH = static_cast<int32_t>(s[2]);
    p.imgW = static_cast<int32_t>(s[3]);
    p.stepH = static_cast<float>(s[4]);
    p.stepW = static_cast<float>(s[5]);
    p.offset = static_cast<float>(s[6]);
    p.generatorKind = static_cast<int32_t>(s[7]);
    return p;
}

// With fp32 CPU input in layout `layoutKind`.
inline OpPriorBox::Params ParamsOf(const ::kova::test::RefCase& c, int layoutKind) {
    OpPriorBox::Params p = ParamsOf(c);
    p.inPhyscLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, StorageDataKindFloat32);
    return p;
}

} // namespace test
} // namespace dnn
} // namespace kova
