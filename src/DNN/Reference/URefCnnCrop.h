#pragma once

// Reference Crop: copies the box of the output's shape out of the input,
// starting at the given offsets (Caffe's Crop: the box size comes from a
// reference tensor through shape inference, the start from `offsets`).
//
// Layout families (template argument L): 0 any layout, cropping every axis
// from `axis` on; 1 NCS, 2 NSC and 7 NCScB, cropping only the 1, 2 or 3
// spatial axes. The any-layout form serves operators without the spatial
// flag, the others operators with it.

#include "DNN/Reference/Impl/General/URefTensorView.h"

namespace kova {
namespace dnn {
struct DnnOpCropParams;
} // namespace dnn

namespace uref {

// Parameters of every layout family.
struct RefCnnCropParams {
    int axis = 0;                                     // first cropped axis (any layout); negative counts from the end
    bool spatial = false;                             // crop the spatial axes only
    SizeLimitedArray<int, int, MaxTensorDim> offsets; // none, one for all axes, or one per axis

    RefCnnCropParams() = default;
    explicit RefCnnCropParams(const dnn::DnnOpCropParams& op);
};

template<int L>
class RefCnnCrop {
public:
    using Params = RefCnnCropParams;

    // False when the form does not serve the params' spatial flag, or an offset
    // is negative; the params are stored only on success.
    bool Create(const Params& params);
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // Copies the box into `out`, which has the box's shape and its storage.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;

private:
    Params mParams;
};

extern template class RefCnnCrop<0>;
extern template class RefCnnCrop<1>;
extern template class RefCnnCrop<2>;
extern template class RefCnnCrop<7>;

// The forms behind Execute. Offsets follow the table of the spatial forms:
// none (0 everywhere), one for every spatial axis, or one per spatial axis.
bool CropImplBfr(CPUTensor& out, const CPUTensor& in, int axis,
                 const SizeLimitedArray<int, int, MaxTensorDim>& offsets);
bool CropSpatialImplNCS(CPUTensor& out, const CPUTensor& in, const SizeLimitedArray<int, int, MaxTensorDim>& offsets);
bool CropSpatialImplNSC(CPUTensor& out, const CPUTensor& in, const SizeLimitedArray<int, int, MaxTensorDim>& offsets);
bool CropSpatialImplNCScB(CPUTensor& out, const CPUTensor& in, const SizeLimitedArray<int, int, MaxTensorDim>& offsets);

} // namespace uref
} // namespace kova
