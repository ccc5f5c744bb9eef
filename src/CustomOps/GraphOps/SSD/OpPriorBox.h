#pragma once

// PriorBox: the SSD prior-box (anchor) generator. Inputs: a feature map and
// the network's input image, of which only the spatial sizes count. For every
// cell of the feature map it writes `NumPriors()` normalised boxes; the output
// is fp32 [1, 2, 4·H·W·priors]: channel 0 the box coordinates (cells row by
// row, priors in generator order), channel 1 the variance of each coordinate.
//
// Record in a model file (little-endian; a list is a uint32 count and that
// many floats): input layout's device kind, then layout kind, minSizes,
// maxSizes, aspectRatios, flip, clip, variances, imgH, imgW, stepH, stepW,
// offset, generatorKind.

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/KvDnnOperator.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {

class OpPriorBox : public DnnCustomOperator<CustomOpTypeIDPriorBox> {
public:
    enum EGeneratorKind : int32_t {
        // xmin, ymin, xmax, ymax; per min size: min box, max box, ratio boxes.
        GeneratorKindIntelCaffe = 0,
        // ymin, xmin, ymax, xmax; per min size: min box (half size for a min
        // size of 60), ratio boxes, max box.
        GeneratorKindTFMultiGridAnchor = 1,
        GeneratorKindCount
    };

    struct Params {
        // Layout of the feature map; its data kind is not stored.
        DnnPhyscLayout inPhyscLayout{TensorLayoutKindNCHW, 0, 0};
        std::vector<float> minSizes;     // in image pixels, each > 0
        std::vector<float> maxSizes;     // empty, or one per min size and above it
        std::vector<float> aspectRatios; // 1 and near-duplicates are dropped
        int32_t flip = 1;                // nonzero: each kept ratio r adds 1/r
        int32_t clip = 0;                // nonzero: coordinates clamped to [0, 1]
        std::vector<float> variances;    // none (0.1), one, or four
        int32_t imgH = 0;                // 0 in either: taken from the image input
        int32_t imgW = 0;
        float stepH = 0; // 0 in either: image size / feature-map size
        float stepW = 0;
        float offset = 0; // of a cell centre within its cell
        int32_t generatorKind = GeneratorKindIntelCaffe;

        // List counts are checked against the bytes left before sizing.
        bool LoadBin(KvStream::SequentialInputStream& stream);
        bool SaveBin(KvStream::SequentialOutputStream& stream) const;
    };

    const Params& GetParams() const { return mParams; }
    const std::vector<float>& AspectRatios() const { return mAspectRatios; }
    const std::vector<float>& Variances() const { return mVariances; }
    int32_t NumPriors() const { return mNumPriors; }

    // Input list {inPhyscLayout}, output list {all zero}, layout inPhyscLayout.
    void GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override;
    // Takes the first input layout of `layouts` when `layout`'s kind is known.
    bool ConvertPhyscLayouts(const DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override;
    void GetTypeString(std::string& s) const override { s = "PriorBox"; }
    // Reads the record, then SetParams.
    bool LoadBin(KvStream::SequentialInputStream& stream) override;
    bool SaveBin(KvStream::SequentialOutputStream& stream) const override;
    // Output [1, 2, 4·H·W·priors] of input 0's data kind, H and W read in the
    // logical layout of the operator's first input layout.
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool accumulate) const override;

    // Copies `params` (unless they are this operator's own), validates them
    // and builds the expanded ratios, the variances and the prior count; the
    // first failing check logs "Illegal parameter: ..." and returns false,
    // leaving the operator without priors.
    bool SetParams(const Params& params);

    // Fills `out` ([1, 2, 4·in0H·in0W·priors], fp32, dense) for a feature map
    // of in0H × in0W cells over an image of imgH × imgW pixels (the stored
    // image size replaces these when both are set).
    bool CalculatePriorBoxes(CPUTensor& out, int in0H, int in0W, int imgH, int imgW) const;

private:
    // Write the priors of one cell at `p` and advance it past them.
    void FillWithIntelCaffeGenerator(float*& p, float centerX, float centerY, int imgH, int imgW) const;
    void FillWithTFMultiGridAnchorGenerator(float*& p, float centerX, float centerY, int imgH, int imgW) const;

    Params mParams;
    std::vector<float> mAspectRatios;
    std::vector<float> mVariances;
    int32_t mNumPriors = 0;
};

} // namespace dnn
} // namespace kova
