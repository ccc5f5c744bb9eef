#pragma once

// Run-time shapes of a workspace's read-write operands and which of them
// changed since the flags were last cleared. The kernel loop recomputes the
// shapes of operators whose inputs changed; the execution announces the
// inputs whose tensors were recreated.

#include <cstdint>
#include <vector>

#include "DNN/KvDnnOperand.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {

class DnnShapeManager {
public:
    DnnShapeManager() = default;
    virtual ~DnnShapeManager() = default;

    // Copies the operands, records their tensor parameters and flags every
    // operand as changed, so the first run recreates every tensor. False for
    // an empty list.
    bool Initialize(const std::vector<DnnReadWriteOperand>& operands);
    void Clear();

    // Compares the recorded shape with the current one; on a difference the
    // current parameters are recorded and the flag set. False for a bad
    // index. Only the shape decides: a data kind change alone is not seen.
    bool DetectUpdate(uint64_t idx);
    // Takes an existing tensor's (physical) shape as the operand's current
    // shape. Status 0x80020019 "Illegal readWriteOperand index: <idx>" for a
    // bad index.
    Status DetectUpdateAsPerPhyscShape(uint64_t idx, const TensorShape& shape);
    // The same for a logical shape given by a kernel; false for a bad index.
    bool DetectUpdateAsPerLogicShape(uint64_t idx, const DnnSizeLimitedArray<int, 8>& shape);
    // True when any listed operand is flagged; indices must be valid.
    bool IsAnyShapeChanged(const std::vector<int>& indices) const;
    // Clears every changed flag (after a run that finished without error).
    void ClearChangedFlags();

    std::vector<DnnReadWriteOperand> mReadWriteOperands;
    std::vector<DnnTensorParams> mLastTensorParams;
    std::vector<uint8_t> mIsShapeChanged;
};

} // namespace dnn
} // namespace kova
