#pragma once

// Bucketize: replaces every fp32 value by the index of the bucket it falls
// into among ascending boundaries; the output is s32 of the input's shape.
//
// Record in a model file (little-endian): int32 boundary count, the fp32
// boundaries, one reserved byte, one `right` byte.

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class OpBucketize : public DnnCustomOperator<CustomOpTypeIDBucketize> {
public:
    struct Params {
        std::vector<float> boundaries; // ascending (not checked)
        uint8_t reserved = 0;          // carried through the record, never read
        // 1: a value's bucket counts the boundaries below it; any other
        // value: the boundaries at or below it.
        uint8_t right = 0;

        // False on a short read or a negative count; the count is checked
        // against the bytes left before the list is sized.
        bool LoadBin(KvStream::SequentialInputStream& stream);
        // False, nothing written, for more than INT32_MAX boundaries.
        bool SaveBin(KvStream::SequentialOutputStream& stream) const;
    };

    Params& GetParams() { return mParams; }
    const Params& GetParams() const { return mParams; }

    void GetTypeString(std::string& s) const override { s = "Bucketize"; }
    bool LoadBin(KvStream::SequentialInputStream& stream) override { return mParams.LoadBin(stream); }
    bool SaveBin(KvStream::SequentialOutputStream& stream) const override { return mParams.SaveBin(stream); }

    // One input ("Bucketize op #inputs != 1") of kind fp32 or "fp*", one
    // output ("Bucketize op #outputs != 1"), which becomes s32.
    bool CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const override;
    // The output takes the input's logical shape.
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool accumulate) const override;

private:
    Params mParams;
};

} // namespace dnn
} // namespace kova
