#pragma once

// A small model graph built operand by operand for transform tests, and a
// one-line text form of a graph so a test can compare whole graphs.

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace test {

class TestGraph {
public:
    DnnModel model;

    // A read-write operand; returns its index.
    int Tensor(const std::string& name, std::vector<int> shape = {1, 8, 4, 4}, int dataKind = StorageDataKindFloat32) {
        DnnReadWriteOperand t;
        t.name = name;
        t.tensorParams.dataKind = dataKind;
        t.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        model.readWriteOperands.push_back(t);
        return static_cast<int>(model.readWriteOperands.size()) - 1;
    }

    // A read-only operand holding `values` as fp32 (or fp16 with kHalf).
    int Weight(const std::string& name, std::vector<int> shape, const std::vector<float>& values,
               int dataKind = StorageDataKindFloat32) {
        DnnReadOnlyOperand w;
        w.name = name;
        w.tensorParams.dataKind = dataKind;
        w.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        const size_t count = values.size();
        const size_t elementSize = dataKind == StorageDataKindFloat16 ? 2 : 4;
        w.data.Create(count * elementSize + (count == 0 ? 4 : 0), 64);
        if (dataKind == StorageDataKindFloat16) {
            auto* p = static_cast<uint16_t*>(w.data.Data());
            for (size_t k = 0; k < count; ++k) p[k] = KvFloat::Float16(values[k]).Bits();
        } else if (count) {
            std::memcpy(w.data.Data(), values.data(), count * 4);
        }
        model.readOnlyOperands.push_back(w);
        return static_cast<int>(model.readOnlyOperands.size()) - 1;
    }

    // An operator in NCHW fp32 unless changed afterwards; returns a reference
    // valid until the next Op call.
    DnnOperator& Op(int kind, const std::string& name, std::vector<int> inputs, std::vector<int> outputs,
                    std::vector<int> weights = {}) {
        DnnOperator op;
        op.kind = kind;
        op.name = name;
        op.inputs = std::move(inputs);
        op.outputs = std::move(outputs);
        op.weights = std::move(weights);
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, 0, StorageDataKindFloat32);
        model.operators.push_back(op);
        return model.operators.back();
    }

    // Sets the model inputs and outputs and links producers and consumers.
    bool Link(std::vector<int> inputs, std::vector<int> outputs) {
        model.SetInputsAndOutputs(inputs, outputs);
        return model.GraphRef().Link(false);
    }
};

inline std::string IndexList(const std::vector<int>& list) {
    std::string s = "[";
    for (size_t k = 0; k < list.size(); ++k) s += (k ? "," : "") + std::to_string(list[k]);
    return s + "]";
}

// "Kind name in->out w; ... | inputs -> outputs | rw names": the structure
// every transform test compares (parameters are checked separately).
inline std::string Describe(const DnnModel& model) {
    std::ostringstream s;
    for (const DnnOperator& op : model.operators) {
        s << GetOperatorName(op.kind) << " " << op.name << " " << IndexList(op.inputs) << "->" << IndexList(op.outputs);
        if (!op.weights.empty()) s << " w" << IndexList(op.weights);
        s << "; ";
    }
    s << "| " << IndexList(model.inputs) << "->" << IndexList(model.outputs) << " |";
    for (const DnnReadWriteOperand& t : model.readWriteOperands) s << " " << t.name;
    return s.str();
}

// Producers and consumers as linking would derive them from the operator
// lists: a transform must leave a consistently linked graph.
inline bool LinksAreFresh(const DnnModel& model) {
    DnnModel copy = model;
    if (!copy.GraphRef().Link(false)) return false;
    for (size_t k = 0; k < model.readWriteOperands.size(); ++k) {
        if (copy.readWriteOperands[k].producer != model.readWriteOperands[k].producer ||
            copy.readWriteOperands[k].consumers != model.readWriteOperands[k].consumers)
            return false;
    }
    for (size_t k = 0; k < model.readOnlyOperands.size(); ++k) {
        if (copy.readOnlyOperands[k].consumers != model.readOnlyOperands[k].consumers) return false;
    }
    return true;
}

inline std::vector<float> FloatsOf(const DnnReadOnlyOperand& w) {
    const int64_t n = w.tensorParams.ElementCount();
    std::vector<float> v(static_cast<size_t>(n < 0 ? 0 : n));
    if (!v.empty()) std::memcpy(v.data(), w.data.Data(), v.size() * sizeof(float));
    return v;
}

} // namespace test
} // namespace dnn
} // namespace kova
