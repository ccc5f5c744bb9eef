#pragma once

// Normalisation converters: BatchNormalization, InstanceNormalization,
// LpNormalization and LRN from ONNX, and the GroupNorm and LayerNorm nodes
// the simplification passes fuse from their ONNX patterns.

#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

// Inference form only: the node's momentum is ignored. Scale, bias, mean
// and variance are weights when constant, else read-write inputs.
class CvtOnnxBN : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "BatchNormalization";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxBN(const Context& context);

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetInputOutputBase(true, {}, {}); }
    bool AddWeight() override;
};

// Scale and B must be fp32 initialisers.
class CvtOnnxInstNorm : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "InstanceNormalization";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxInstNorm(const Context& context);

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool AddWeight() override;
};

// Data alone, or data with fp32 scale and bias initialisers.
class CvtOnnxGroupNorm : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "GroupNorm";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxGroupNorm(const Context& context);

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool AddWeight() override;
};

// Every input is a read-write input: data, or data, scale and bias.
class CvtOnnxLayerNorm : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "LayerNorm";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxLayerNorm(const Context& context);

    bool ConvertParam() override;
    bool SetInputOutput() override;
};

class CvtOnnxLpNorm : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "LpNormalization";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxLpNorm(const Context& context);

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
};

// The record's window is 2 * radius + 1 channels centred on the channel, and
// its alpha is ONNX's, divided by that window when applied; an even ONNX
// size, whose window is lopsided, is refused.
class CvtOnnxLRN : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "LRN";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxLRN(const Context& context);

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
};

} // namespace onnxtokova
} // namespace kova
