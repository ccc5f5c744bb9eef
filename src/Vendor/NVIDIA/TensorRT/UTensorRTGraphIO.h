#pragma once

// Input and output shapes of a sub-graph handed to TensorRT, keyed by
// read-write operand index, with the shape operations the TensorRT custom
// operator builds on: the stored record form, moving shapes between maps and
// operand lists, translating indices between two graphs, finding stored
// profiles (batch = first dimension), and shape inference on a model.

#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnSizeLimitedArray.h"

namespace kova {
namespace KvStream {
class SequentialInputStream;
class SequentialOutputStream;
} // namespace KvStream

namespace dnn {
class DnnModel;
struct DnnReadWriteOperand;
} // namespace dnn

namespace utrt {

// Operand index -> shape, in ascending key order.
using ShapeMap = std::map<int, dnn::DnnSizeLimitedArray<int, 8>>;

class GraphIOShape {
public:
    ShapeMap inputShapes;
    ShapeMap outputShapes;

    // Record form, each map in turn: uint64 entry count, then per entry (in
    // key order) int32 key, int32 rank R in 0..8 and R int32 dimensions. An
    // empty record is 16 zero bytes. Loading refuses a closed stream, a short
    // read, a rank outside 0..8 and a count the bytes left cannot hold; the
    // entries read before a failure stay. A repeated key keeps the later shape.
    bool LoadGraphIOShape(KvStream::SequentialInputStream& stream);
    bool SaveGraphIOShape(KvStream::SequentialOutputStream& stream) const;

    // Sets the first dimension of every input, then output shape; false for
    // a batch below 1 (nothing changed) or at the first shape of rank 0.
    bool SetBatchSize(int batch);

    // Shape inference on `model` for `inputShapes`: the model's inputs take
    // those shapes, the model's shapes are calculated along its execution
    // order on `device` (with costs into the model's counters when
    // `withStats`), and `outputShapes` receives the shapes of
    // `outputIndices`. The model's read-write operands are rewritten.
    bool GetOutputShape(const std::vector<int>& outputIndices, dnn::DnnModel& model,
                        dnn::DnnDevice<dnn::DnnDeviceKindCPU>& device, bool withStats);

    // The model's input operands take the map's shapes; false for an empty
    // map, with "<key> isn't model input" for a key that is not an input.
    static bool SetDnnModelInputs(const ShapeMap& shapes, dnn::DnnModel& model);
    // Map of the operands' logical shapes at `indices`; false for an empty
    // list and ("GetIOShape error: index >= readWriteOperands.size()") for an
    // index outside the operands.
    static bool GetIOShape(const std::vector<int>& indices, const std::vector<dnn::DnnReadWriteOperand>& operands,
                           ShapeMap& shapes);
    // The operands at the map's keys take its shapes; false for an empty map
    // and ("SetIOShape error: index >= readWriteOperands.size()") for a key
    // outside the operands.
    static bool SetIOShape(const ShapeMap& shapes, std::vector<dnn::DnnReadWriteOperand>& operands);
    // Re-keys both maps of `source` from `sourceIndices` to the entries at
    // the same positions of `targetIndices`; an empty source map leaves the
    // target's untouched.
    static bool IndexTransfer(const GraphIOShape& source, const std::vector<int>& sourceIndices, GraphIOShape& target,
                              const std::vector<int>& targetIndices);
    // Same keys and ranks (at least 2), equal dimensions after the first, and
    // no batch of `a` above the batch of `b`; false for an empty `a`.
    static bool EqualWithoutBatch(const ShapeMap& a, const ShapeMap& b);
    // Index of the first profile whose inputs match `query` without batch;
    // -2 when that profile's first input has a smaller batch than the query's,
    // -1 when none matches.
    static int FindInputShape(const ShapeMap& query, const std::vector<GraphIOShape>& profiles);
    // Same keys, equal ranks (at least 2) and batches, and every later
    // dimension within [minimum, maximum].
    static bool WithinRange(const ShapeMap& query, const ShapeMap& minimum, const ShapeMap& maximum);
    // The common first dimension of the model inputs (-1 without inputs).
    static bool GetInputBatchSize(const dnn::DnnModel& model, int& batch);
    // "[ 1 3 224 224 ] " per entry, keys not printed.
    static std::string ToString(const ShapeMap& shapes);
};

} // namespace utrt
} // namespace kova
