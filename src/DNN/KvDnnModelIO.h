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

// Why the reader refused a file: its first refusal, where it met it. A
// refusal the reader itself finds (bytes missing, a count the bytes left
// cannot hold, a bounded list over its capacity, memory not had) is logged
// as one ERROR line with this text; a record refused by its validator is
// logged by the validator.
struct DnnModelReadRefusal {
    enum EKind : int32_t {
        KindNone = 0,
        KindNotOpen,       // the stream is not open
        KindTruncated,     // a field's bytes run past the end of the stream
        KindCountTooLarge, // a count whose elements cannot fit in the bytes left
        KindOverCapacity,  // a bounded list's count above its capacity
        KindOutOfMemory,   // memory for what was read could not be had
        KindInvalidRecord, // a complete record refused by its validator
        KindUnreadable,    // a tuning table its own reader refused (damaged or truncated)
        KindInvalidModel,  // the whole model refused after the last record
    };

    EKind kind = KindNone;
    const char* record = "";  // "header", "model", "operator", "layout", ...
    int64_t index = -1;       // the record's index in its list; -1 for a single record
    const char* parent = "";  // the record holding it ("" at the top)
    int64_t parentIndex = -1; // the holding record's index in its list
    const char* field = "";   // the field being read ("" for a whole record)
    uint64_t offset = 0;      // byte offset of the field from the start of the stream
    uint64_t count = 0;       // bytes wanted (truncated) or elements counted
    uint64_t bytesLeft = 0;   // bytes the stream had left at the field
    uint64_t capacity = 0;    // a bounded list's capacity

    // One line naming the cause, e.g. `operator 3, field "inputs" at byte
    // 120: 4 bytes wanted, 2 left (truncated file)`.
    std::string Describe() const;
};

// The 8 header bytes alone (magic, version) and the header validator's
// answer; false when the stream is not open or the bytes are short.
bool LoadModelBin(KvStream::SequentialInputStream& stream, DnnModelHeader& header);
// The whole model, validated record by record and as a whole at the end. The
// model is filled in place: after a failure it is unusable (Reset it). Not
// linked. Out of memory is a refusal too: no exception leaves. The first
// refusal goes to `refusal` when given.
bool LoadModelBin(KvStream::SequentialInputStream& stream, DnnModel& model, DnnModelReadRefusal* refusal = nullptr);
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
