#pragma once

// The plain records that steer a compilation and that the graph layer shares
// with it: the compilation options, the layout requirements a compilation is
// given, and the operand view that operator visitors and kernels receive.
// The compilation itself (DNN/KvDnnCompilationOptions.h) needs the whole model graph,
// which needs these records.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnOperand.h"
#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace dnn {

// A view of a model's operands: read-write operands (first) and read-only
// operands (second). Index faults are broken invariants: model validation
// and linking guarantee valid operator indices before anyone reads here.
struct DnnOperandsRef {
    std::vector<DnnReadWriteOperand>& first;
    std::vector<DnnReadOnlyOperand>& second;

    DnnOperandsRef(std::vector<DnnReadWriteOperand>& readWrite, std::vector<DnnReadOnlyOperand>& readOnly)
        : first(readWrite), second(readOnly) {}

    bool IsRWOperandIndexValid(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < first.size(); }
    bool IsROOperandIndexValid(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < second.size(); }

    // Checked access ("IsRWOperandIndexValid(idx)" / "IsROOperandIndexValid(idx)").
    DnnReadWriteOperand& RWOperand(int idx) const;
    DnnReadOnlyOperand& ROOperand(int idx) const;
};

class DnnOperator;

// The physical placements a caller wants: of the model inputs and outputs,
// of float and of s8 operators, with per-kind overrides. Initialize turns them
// into one placement per operator (defined with the model's layout passes).
struct DnnLayoutRequirements {
    DnnPhyscLayout ioLayout;
    std::vector<DnnPhyscLayout> opLayouts;     // one per operator once initialised
    DnnPhyscLayout floatOpLayout;              // operators whose data kind is not s8
    DnnPhyscLayout int8OpLayout;               // operators of data kind s8
    std::map<int, DnnPhyscLayout> kindLayouts; // EOperatorKind -> placement, overriding both
    bool initialized = false;

    DnnLayoutRequirements() = default;
    DnnLayoutRequirements(const DnnPhyscLayout& io, const DnnPhyscLayout& floatOp, const DnnPhyscLayout& int8Op,
                          const std::map<int, DnnPhyscLayout>& kinds)
        : ioLayout(io), floatOpLayout(floatOp), int8OpLayout(int8Op), kindLayouts(kinds) {}

    // Fills opLayouts, adapting a required layout kind to the rank of the
    // operator's own layout. Already initialised: true only when the
    // operator count still matches (otherwise the flag is cleared).
    bool Initialize(const std::vector<DnnOperator>& operators);
};

// The most threads a model may be given: four per processor core, and never
// fewer than 16 (so a small machine still takes the counts other machines
// use). More threads than that only cost memory: every thread gets its own
// scratch allocator.
int32_t DnnMaxThreadCount();

// The default bound of a compiled model's read-write and scratch memory: half the
// physical memory (4 GiB where that is unknown).
uint64_t DnnDefaultMaxReadWriteBytes();

// True for a thread count of 1 .. DnnMaxThreadCount().
inline bool DnnIsValidThreadCount(int32_t threads) {
    return threads >= 1 && threads <= DnnMaxThreadCount();
}

// What a caller asks of a compilation; copied by value into the compilation
// and handed to every kernel's Compile.
struct DnnCompilationOptions {
    EStorageDataKind computeDataKind = StorageDataKindFloat32; // replaces "fp*": fp16 or fp32
    bool precisionAbove1 = true;                               // precision level above 1 (not read)
    bool precisionIs4 = false;                                 // precision level 4 (not read)
    bool reservedFlag = false;
    bool enableCoreml = false;               // let the CoreML offload replace supported sub-graphs
    bool allowAllConvAlgorithms = true;      // ARM float convolutions: mask 0xFFFF, else 0xFFFB
    bool allowApproximateActivations = true; // ARM kernels may use approximate activation functions
    bool enableAutoLayouts = true;           // choose layouts and insert conversions; else as stored
    bool enableGraphOptimizations = false;   // graph transforms (only together with enableAutoLayouts)
    int32_t quantizationMode = 0;            // 0 none, 1 remove fake quantisation, 2 insert int8 quantisation
    bool enableMemoryPlanning = false;       // plan pooled memory for the read-write operands
    int32_t reservedInt = 0;
    bool sleepAfterTuning = false; // pause 5 s after tuning each operator
    bool verboseTuning = true;     // one VERBOSE line per tuned operator
    std::string cachePath;         // prefix under which the CoreML offload keeps compiled models
    int32_t threadCount = 1;       // threads a kernel may use (1 .. DnnMaxThreadCount()); one scratch allocator each
    bool reservedFlag2 = true;
    DnnModelSpecOptions modelSpec;
    bool shapeInferenceOnly = false; // skip Compile and Execute of the heavy operator kinds
    // The most bytes the read-write operands (activations, model inputs and
    // outputs) and the kernels' scratch memory may take together: a larger
    // plan is refused, and a run whose kernels would need more scratch than
    // the plan leaves fails with "out of memory". 0: DnnDefaultMaxReadWriteBytes().
    uint64_t maxReadWriteBytes = 0;
};

} // namespace dnn
} // namespace kova
