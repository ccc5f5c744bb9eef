#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Selects the pass-through operators a removal takes out of the graph.
using OperatorPredicate = bool (*)(const DnnOperator& op);

// Dropout that is an identity at inference (the training scale was applied).
bool IsTrivialOperator(const DnnOperator& op);
// Every FakeQuantize operator.
bool IsFakeQuantizeOperator(const DnnOperator& op);

// Removes every selected operator with one input and one output that is no
// model output, wiring its consumers to its input; the removed outputs go
// and the read-write indices are renumbered. Needs a linked graph. True also
// when nothing was selected (the model is then untouched); false for a null
// predicate, an empty model, an invalid index or a refused redirection.
bool RemoveSelectedOperators(DnnModel& model, OperatorPredicate predicate);
bool RemoveTrivialOperators(DnnModel& model);
bool RemoveFakeQuantizeOperators(DnnModel& model);

} // namespace dnn
} // namespace kova
