#pragma once

// Rewrites the exported multi-head attention blocks of an SD UNet into an
// explicit per-head sub-graph in the NCHW form with height 1 that the CoreML
// conversion takes over: the projections become 1x1 convolutions, Split
// operators cut out the heads, every head gets its own score and context
// products, a Concat joins the heads, and the output projection becomes a
// 1x1 convolution with the block's bias. All the run-time shape arithmetic
// of the block (Shape, Gather, Div, Cast, Unsqueeze, Concat feeding the
// Reshapes) disappears; the result is written into the block's own output
// operand, so the operators after the block keep their inputs.
//
// The sides are named after the exported graph: the "K" side gives the
// rows of the score (the sequence of the output) and the "Q" side, which
// the "V" side shares its sequence length with, is the one the softmax
// runs over. A block whose three projections read one operand
// (self-attention) gets one Unsqueeze / Permute pair for all three.
//
// Matching checks the operator kinds of the 106 nodes, and that the Div and
// Mul positions hold those Binary kinds and the bias position an Add. The
// rewrite fails (and with it the pattern run) when a looked-up operator
// lacks the operands it relies on, when the head count is below 1, above a
// projection's channel count or does not divide it, or when the bias is
// not the one read-only operand of the producer of the Add's other input.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnSDAttention : public DnnPattern {
public:
    bool Build() override;
    using DnnPattern::RewriteImpl;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
