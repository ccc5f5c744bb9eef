#pragma once

// Binary reader and writer of .kova model files.
//
// The file is a flat little-endian stream of records without lengths or
// padding; each record's end is known only by decoding it. One generic walk
// per record type visits the fields in file order and hands each one to a
// visitor: the reader fills the field from an input stream (and validates
// every record as soon as it is complete), the writer appends it. Files are
// untrusted: every count and byte size is checked against the bytes left in
// the stream before anything is allocated, and a bounded array's count is
// checked against its capacity before its elements are read.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"

namespace kova {
namespace KvStream {
class SequentialInputStream;
class SequentialOutputStream;
} // namespace KvStream

namespace dnn {

// The 8 header bytes alone (magic, version) and the header validator's
// answer; false when the stream is not open or the bytes are short.
bool LoadModelBin(KvStream::SequentialInputStream& stream, DnnModelHeader& header);
// The whole model, validated record by record and as a whole at the end. The
// model is filled in place: after a failure it is unusable (Reset it). Not linked.
bool LoadModelBin(KvStream::SequentialInputStream& stream, DnnModel& model);
// Validates the whole model first (nothing is written when that fails), then
// appends the file. After a failing append the bytes written so far stay.
bool SaveModelBin(KvStream::SequentialOutputStream& stream, const DnnModel& model);

// GraphViz DOT drawings of a model graph, for people to look at: operators
// as HTML-like tables (index, type, name, description, layout, one cell per
// weight), read-write operands as coloured ellipses, edges from inputs to
// operators and from operators to outputs. The top-level graph is named
// "Kova"; `depth` indents it (and makes a depth above 0 a cluster). Names
// are escaped, so any operand or operator name gives a well-formed text.
// False, writing nothing, for an empty model or list; false with partial
// text for an operator index outside the model.
bool SaveModelDOTLang(std::ostream& os, const DnnModel& model, int depth);
bool SaveModelDOTLang(std::ostream& os, const DnnModel& model, const std::vector<int>& operatorIndices, int depth);

namespace impl {

class DnnDOTLangModelWriter {
public:
    explicit DnnDOTLangModelWriter(std::ostream& os) : mOs(os) {}

    // Every operator, in index order.
    bool Write(const DnnModel& model, int depth, const std::string& graphName);
    // The listed operators in the given order; node identifiers are
    // <graphName>_Operator_<i> and <graphName>_Operand_<r>.
    bool Write(const DnnModel& model, const std::vector<int>& operatorIndices, int depth, const std::string& graphName);

    // The attribute text of one node or weight cell; false, writing
    // nothing, for an index outside its list.
    bool PutOperatorDesc(const DnnModel& model, int operatorIndex);
    bool PutRWOperandDesc(const DnnModel& model, int operandIndex);
    bool PutROOperandDesc(const DnnModel& model, int operandIndex);
    // Sizes separated by "," ("0" for rank 0); layouts in their text form
    // separated by "," (an empty list as one all-zero layout).
    std::ostream& PutTensorShape(const DnnSizeLimitedArray<int, 8>& shape);
    std::ostream& PutPhyscLayouts(const DnnPhyscLayouts::List& layouts);

private:
    // A sub-model drawn as a nested cluster in place of its operator, with
    // the connections between the outer model's read-write operands and the
    // sub-model's; the first `inputCount` connections feed the sub-model.
    bool WriteSubModel(const DnnModel& model, const std::string& operatorId, const DnnModel& subModel,
                       const std::vector<int>& outerOperands, const std::vector<int>& innerOperands, size_t inputCount,
                       int depth, const std::string& graphName);

    std::ostream& mOs;
    std::string mOuterIndent;
    std::string mInnerIndent;
    std::set<int> mInputs;
    std::set<int> mOutputs;
};

} // namespace impl

} // namespace dnn
} // namespace kova
