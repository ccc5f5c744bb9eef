#pragma once

// The converter registry: which converter class handles an ONNX node, looked
// up by the node's op type (compared exactly, case included). Each entry is a
// factory that builds a fresh converter for one node; beside it the registry
// keeps, per op type, how many leading node inputs that converter always maps
// as read-write inputs, which the model preparation uses to decide which
// Constant nodes stay in the graph.

#include <map>
#include <string>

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

    bool mVerbose;
    std::map<std::string, OpCvtCreator> mOpCvtCreators;
    std::map<std::string, int> mOpNumFixedInputs;
};

// Registers the converters of the SDK's custom operators.
void RegisterCustomOpConverters(OnnxConverter& converter);

} // namespace onnxtokova
} // namespace kova
