#pragma once

// Element-wise select of the Where operator: out = condition ? X : Y, the
// three operands broadcast against each other (shapes aligned at their last
// axis, up to five axes). Elements of 1, 2, 4 or 8 bytes are moved as bits,
// so any data kind of those sizes passes unchanged; any non-zero condition
// byte selects X.

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace any {
struct ImplArmCNNWhere;
} // namespace any

class ArmCNNWhere {
public:
    ArmCNNWhere();
    ~ArmCNNWhere();
    ArmCNNWhere(ArmCNNWhere&& other) noexcept;
    ArmCNNWhere& operator=(ArmCNNWhere&& other) noexcept;
    ArmCNNWhere(const ArmCNNWhere&) = delete;
    ArmCNNWhere& operator=(const ArmCNNWhere&) = delete;

    // Keeps the context's thread count. Always true.
    bool Create(CreationContext& ctx);

    // The output extent of an axis is the largest of the three, or 0 when any
    // operand has extent 0 there (then nothing is written). False, with
    // nothing written, for a rank above 5 or below 0, an element size other
    // than 1, 2, 4 or 8, an extent that is neither 1 nor the output's, or an
    // output of 2^31 elements or more.
    // The output must hold the broadcast shape and not overlap an operand.
    bool Execute(ExecutionContext& ctx, int elemSize, int conditionRank, const int* conditionShape,
                 const unsigned char* condition, int xRank, const int* xShape, const void* x, int yRank,
                 const int* yShape, const void* y, void* output) const;

    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<any::ImplArmCNNWhere> mpImpl;
};

} // namespace uarm
} // namespace kova
