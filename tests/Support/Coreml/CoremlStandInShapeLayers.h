#pragma once

// The stand-in's layers that move, pick, pad, resample or reduce values,
// written from the layer semantics the offload relies on: concatND, splitND,
// sliceStatic (Python slicing; a set mask takes the axis from its start or
// to its end), transpose, the reshapes (-1 inferred; the rank-preserving
// form copies the input size for 0), flattenTo2D, squeeze, expandDims (axes
// as output positions), broadcastTo (static and dynamic, the input's sizes
// 1 or the target's), tile, reorganizeData on the last three axes (DCR
// depth-to-space, CRD pixel shuffle, space-to-depth), gather (numpy.take),
// gatherAlongAxis, scatterAlongAxis (update, add, multiply), padding on the
// last two axes of rank 3 or more (constant, reflection, replication),
// constantPad of every axis, upsample of the last two axes (nearest by
// whole factors; bilinear with aligned corners, half-pixel centres, or
// CoreML's default spacing by whole factors) and the ten reductions. Negative axes count from the end.
// Indices arrive as float values and are taken as whole numbers.

#include <map>

#include "Support/Coreml/CoremlStandInLayers.h"

namespace kova {
namespace ucml {
namespace test {

// Rows for the stand-in's layer table, by layer case.
const std::map<int, StandInLayerFunction>& StandInShapeLayers();

} // namespace test
} // namespace ucml
} // namespace kova
