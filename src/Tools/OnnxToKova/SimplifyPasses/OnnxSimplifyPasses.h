#pragma once

// The ONNX-level rewrite passes, in the order the manager runs them. Each
// replaces node chains by which exporters spell out one operation with a
// node whose op type the converters know; none may change what a valid model
// computes, so every fusion checks that the chain's intermediate tensors are
// read by nothing outside it.

#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPass.h"

namespace kova {
namespace onnxtokova {

#define KOVA_ONNX_SIMPLIFY_PASS(Name)                                                                                  \
    class Name : public OnnxSimplifyPass {                                                                             \
    public:                                                                                                            \
        bool Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) override;                                 \
        std::string GetPassName() override { return #Name; }                                                           \
    }

// QuantizeLinear, DequantizeLinear -> "ATen" fake quantisation.
class FuseATen : public OnnxSimplifyPass {
public:
    bool Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) override;
    std::string GetPassName() override { return "FuseATen"; }

private:
    bool CollectDequantizers(onnx::GraphProto& graph, const onnx::NodeProto* q,
                             std::vector<onnx::NodeProto*>& dequantizers);
    // The fusions; `originals` gets the file's form of every tensor they
    // rewrote, `fused` the nodes they made.
    bool FuseAll(onnx::GraphProto& graph, const OnnxTensorMap& tensors,
                 std::map<std::string, onnx::TensorProto>& originals, std::set<const onnx::NodeProto*>& fused);
    // Points every other live reader of a rewritten tensor at a new
    // initializer holding the file's form.
    void GiveOthersTheOriginals(onnx::GraphProto& graph, const std::map<std::string, onnx::TensorProto>& originals,
                                const std::set<const onnx::NodeProto*>& fused);
};
// Transpose, Reshape, ATen, Reshape, Transpose on a ConvTranspose weight ->
// one per-channel "ATen" on the weight.
KOVA_ONNX_SIMPLIFY_PASS(FuseConvTrans);
// Reshape, Transpose, Reshape spelling a space-to-depth -> "SpaceToDepth".
KOVA_ONNX_SIMPLIFY_PASS(FuseClip);
// The erf and tanh forms of GELU -> "GELU".
KOVA_ONNX_SIMPLIFY_PASS(FuseGELU);
// Reshape, InstanceNormalization, Reshape, Mul, Add -> "GroupNorm".
KOVA_ONNX_SIMPLIFY_PASS(FuseGroupNorm);
// Add 3, Clip 0..6, Div 6 (or Mul 1/6) -> "HSigmoid".
KOVA_ONNX_SIMPLIFY_PASS(FuseHSigmoid);
// Squeeze, Unsqueeze over the same axes -> "Identity".
KOVA_ONNX_SIMPLIFY_PASS(OnnxFuseSqueeze);
// The chain forms of hard swish -> "HSwish".
KOVA_ONNX_SIMPLIFY_PASS(FuseHSwish);
// The nine-node form of layer normalisation -> "LayerNorm".
KOVA_ONNX_SIMPLIFY_PASS(FuseLayerNorm);
// A zero-filling Pad folded into the Conv that reads it.
KOVA_ONNX_SIMPLIFY_PASS(FusePadToConv);
// Relu, Clip 0..6 -> "Relu6".
KOVA_ONNX_SIMPLIFY_PASS(FuseRelu6);
// A weight's "ATen" read by several nodes: one copy per reader.
KOVA_ONNX_SIMPLIFY_PASS(DuplicateFakeQ);
// Graph inputs without dimensions that are initializers or unread removed.
KOVA_ONNX_SIMPLIFY_PASS(RemoveEmpty);
// Op types renamed to the converters' keys ("Log1p" -> "Log1P").
KOVA_ONNX_SIMPLIFY_PASS(Rename);

#undef KOVA_ONNX_SIMPLIFY_PASS

} // namespace onnxtokova
} // namespace kova
