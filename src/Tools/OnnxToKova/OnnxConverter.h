#pragma once

// The converter registry: which converter class handles an ONNX node, looked
// up by the node's op type (compared exactly, case included). Each entry is a
// factory that builds a fresh converter for one node; beside it the registry
// keeps, per op type, how many leading node inputs that converter always maps
// as read-write inputs, which the model preparation uses to decide which
// Constant nodes stay in the graph.

#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnDevice.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvTensor.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class OnnxConverter {
public:
    // A new converter for the context's node; the caller owns it.
    using OpCvtCreator = CvtOnnxBase* (*)(const CvtOnnxBase::Context& context);

    // Registers every converter of the library, the custom operators' last.
    explicit OnnxConverter(bool verbose);

    // Registers T under `key`, or under T's own op type when `key` is empty;
    // a later registration of a key replaces the earlier one. The fixed-input
    // count is always recorded under T's own op type.
    template<typename T>
    void RegisterOpConverter(std::string key) {
        mOpNumFixedInputs[T::kOpType] = T::kNumFixedInputs;
        if (key.empty()) key = T::kOpType;
        mOpCvtCreators[key] = &OnnxConverter::CreateOpCvt<T>;
    }

    // The factory of T: constructs only, never reads the node, never null.
    template<typename T>
    static CvtOnnxBase* CreateOpCvt(const CvtOnnxBase::Context& context) {
        return new T(context);
    }

    // Read-write operand index -> tensor standing for that model input while
    // shapes are computed.
    using InputTensors = std::map<int, CPUTensor>;
    // Read-write operand index -> the shapes that input may take, one tensor each.
    using PredefinedTensors = std::map<int, std::vector<CPUTensor>>;

    // Builds `dnnModel` from the prepared model in three rounds: node by node
    // conversion with shapes and channel-first layouts, the graph transforms
    // (quantisation only with `quantize`), then execution order, enumerated
    // input shapes and physical layouts. `dumpDot` writes a GraphViz drawing
    // after each step into the working directory. After a failure the model
    // holds what was built so far and must be discarded.
    Status Convert(const OnnxModel& onnxModel, dnn::DnnModel& dnnModel, const InputTensors& inputTensors,
                   const PredefinedTensors& predefinedTensors, bool quantize, bool dumpDot);

    // One read-write operand per read-write tensor of the prepared model, at
    // the same index.
    static Status AddAllReadWriteOperands(const OnnxModel& onnxModel, dnn::DnnModel& dnnModel);

    // Flood-fill channel-first layouts over the regions around 1-D (NCW, rank
    // 3) and 2-D (NCHW, rank 4) operators.
    void SetPhyscLayoutsToNCWForSomeOps(dnn::DnnModel& dnnModel) const;
    void SetPhyscLayoutsToNCHWForSomeOps(dnn::DnnModel& dnnModel) const;

    bool mVerbose;
    std::map<std::string, OpCvtCreator> mOpCvtCreators;
    std::map<std::string, int> mOpNumFixedInputs;

private:
    // The operator that carries the enumerated shapes of the inputs, outside
    // the execution order.
    Status AddModelExtension(dnn::DnnModel& dnnModel, const std::vector<int>& order, dnn::DnnCpuDevice& device,
                             const PredefinedTensors& predefinedTensors) const;
    // "Model statistics:" and the model's inputs and outputs, always logged.
    void LogStatistics(const dnn::DnnModel& dnnModel, const std::vector<int>& order) const;
};

// Registers the converters of the SDK's custom operators.
void RegisterCustomOpConverters(OnnxConverter& converter);

} // namespace onnxtokova
} // namespace kova
