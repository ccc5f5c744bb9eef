#pragma once

// OneHot: class indices to a one-hot tensor, as ONNX's operator of the same
// name. Inputs: the indices (rank r), the depth (an s32 tensor whose first
// element counts the classes) and the values [off, on]; the output has rank
// r + 1, the new axis of length depth at `axis`, and the values' data kind.
// Its shape depends on the depth's data, which must be known when shapes are
// computed.
//
// Record in a model file: `axis`, a little-endian int32, not validated.

#include <cstdint>
#include <string>

#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class OpOneHot : public DnnCustomOperator<CustomOpTypeIDOneHot> {
public:
    // Position of the new axis in the output; negative counts from the end
    // (-1: last). The shape calculation wraps larger values modulo the output
    // rank; the kernel refuses them.
    int32_t axis = -1;

    void GetTypeString(std::string& s) const override { s = "OneHot"; }
    bool LoadBin(KvStream::SequentialInputStream& stream) override;
    bool SaveBin(KvStream::SequentialOutputStream& stream) const override;

    // Three inputs ("OneHot op #inputs != 3"), one output ("OneHot op
    // #outputs != 1"), which takes the values' data kind.
    bool CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const override;
    // Reads the depth from input 1's tensor (s32, not empty, at least 0) and
    // inserts it into input 0's shape at the normalised axis. False, without
    // a message, for a bad depth, an output rank above 8 or an axis below
    // minus the output rank.
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool accumulate) const override;
};

} // namespace dnn
} // namespace kova
