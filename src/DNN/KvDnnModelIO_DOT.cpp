// GraphViz DOT drawings of a model graph (declared in KvDnnModelIO.h).
//
// Labels are GraphViz HTML-like labels, so every text that comes from the
// model (names, type and description texts) is escaped for them: a name
// holding "<", "&" or a stray byte would otherwise end the label early or
// make the whole file unreadable for dot.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "DNN/KvDnnModelIO.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    // The lead byte sets the sequence length and the smallest code point that length may carry.
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF can never start a valid sequence, so they reach the last
    // branch and give 0.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    // 0xC0 and 0xC1 are left out because every two-byte form they start encodes a value below
    // 0x80, which is an overlong form.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, minimum = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, minimum = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, minimum = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string is refused, so the scan never reads past the
    // end.
    if (i + length > s.size()) return 0;
    // Each continuation byte must have the form 10xxxxxx and adds six bits. For example, E2 82 AC
    // gives ((0x2<<6)|0x02)<<6 | 0x2C = 0x20AC, with length 3.
    for (size_t k = 1; k < length; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        code = (code << 6) | (t & 0x3F);
    }
    // Refuses overlong forms below the minimum for their length, values past U+10FFFF and UTF-16
    // surrogate halves. For example, E0 80 80 decodes to 0, which is below 0x800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Text for an HTML-like label: markup characters as entities, control
// characters and bytes that are not UTF-8 as "?".
std::string EscapeLabel(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above are copied only as whole valid sequences. A byte that starts no
        // valid sequence becomes one "?" and the scan moves on by one byte, so each stray
        // continuation byte after it also becomes "?".
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(text, i);
            if (length == 0) {
                out += '?';
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        // ASCII markup characters become entities so they cannot close a tag or the label. For
        // example, "a<b" becomes "a&lt;b".
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Control characters and DEL become "?". Every other ASCII byte passes through unchanged.
        default: out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c); break;
        }
        ++i;
    }
    return out;
}

// Gets the layout's text through its stream operator, so the text can be escaped before it goes
// into a label.
std::string LayoutText(const DnnPhyscLayout& layout) {
    std::ostringstream os;
    os << layout;
    return os.str();
}

// Fill colour of a ReLayout operator: quantising or dequantising ones, then
// those that stay on one device kind, then those that cross devices.
const char* ReLayoutColour(const DnnOperator& op) {
    // The first case is a conversion between any float kind and Int8, in either direction. It is
    // tested before the device check, so a quantising ReLayout gets that colour even when it also
    // crosses devices.
    const int src = op.params.ReLayoutParams.srcDataKind;
    const int dst = op.params.ReLayoutParams.dstDataKind;
    const bool srcFloat = IsKindOf(src, StorageDataKindAnyFloat), dstFloat = IsKindOf(dst, StorageDataKindAnyFloat);
    if ((srcFloat && dst == StorageDataKindInt8) || (dstFloat && src == StorageDataKindInt8)) {
        return "#CDABFA";
    }
    // Compares the device kind of layout 0 of the inputs with that of layout 0 of the outputs.
    if (DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts).deviceKind ==
        DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts).deviceKind) {
        return "#00BFFF";
    }
    return "#FFAFAF";
}

} // namespace

namespace impl {

std::ostream& DnnDOTLangModelWriter::PutTensorShape(const DnnSizeLimitedArray<int, 8>& shape) {
    // A shape with no sizes prints "0". Sizes past MaxTensorDim are not printed. For example,
    // {1,3,224,224} prints "1,3,224,224".
    if (shape.Size() <= 0) return mOs << "0";
    for (int i = 0; i < shape.Size() && i < MaxTensorDim; ++i) mOs << (i ? "," : "") << shape[i];
    return mOs;
}

std::ostream& DnnDOTLangModelWriter::PutPhyscLayouts(const DnnPhyscLayouts::List& layouts) {
    // An empty list prints one default-constructed layout, so the cell is never blank.
    if (layouts.empty()) return mOs << DnnPhyscLayout();
    for (size_t i = 0; i < layouts.size(); ++i) mOs << (i ? "," : "") << layouts[i];
    return mOs;
}

bool DnnDOTLangModelWriter::PutOperatorDesc(const DnnModel& model, int operatorIndex) {
    // The index, the formatter visit and every weight index are all checked before the first byte
    // is written. A false return from these checks therefore leaves the stream untouched.
    if (!model.IsOperatorIndexValid(operatorIndex)) return false;
    const DnnOperator& op = model.operators[operatorIndex];
    DnnOpInfoFormatter formatter;
    // The formatter supplies the type and description texts. An operator that refuses the visitor
    // is not drawn.
    if (!op.AcceptVisitor(formatter)) return false;
    for (int w : op.weights) {
        if (!model.IsROOperandIndexValid(w)) return false;
    }

    // The node has no shape of its own; its HTML table draws the borders. Cell port p0 is where
    // the operand edges attach.
    mOs << "[\n" << mInnerIndent << "    shape=none;\n";
    if (op.kind == OperatorKindReLayout) mOs << "    style=filled, fillcolor=\"" << ReLayoutColour(op) << "\";\n";
    mOs << mInnerIndent << "    label=<<table "
        << "border=\"0\" cellborder=\"1\" cellspacing=\"0\">\n";
    mOs << mInnerIndent << "    <tr>\n";
    mOs << mInnerIndent << "        <td port=\"p0\" rowspan=\"4\">";
    mOs << "<b><u>Op["
        << "<font color=\"red\">" << operatorIndex << "</font>]: "
        << "<font color=\"#CA5237\">" << EscapeLabel(formatter.TypeString()) << "</font></u></b>"
        << "<br/>";
    mOs << "<b>Name: <font color=\"#5A37CA\">" << (op.name.empty() ? std::string(" - ") : EscapeLabel(op.name))
        << "</font></b><br/>";
    if (!formatter.DescString().empty()) {
        mOs << "<b>Desc: " << EscapeLabel(formatter.DescString()) << "</b><br/>";
    } else {
        mOs << "<b>Desc: - </b><br/>";
    }
    // The three layout fields packed into one number (unsigned, so any stored
    // value shifts without overflow).
    const DnnPhyscLayout& layout = op.physcLayout;
    // Packs the three layout fields into one number. For example, deviceKind 2, dataKind 1 and
    // layoutKind 3 give (2<<6)|(1<<11)|3 = 2179.
    const unsigned hash = (static_cast<unsigned>(layout.deviceKind) << 6) |
                          (static_cast<unsigned>(layout.dataKind) << 11) | static_cast<unsigned>(layout.layoutKind);
    mOs << "<b>PhyscLayoutHash: " << static_cast<int>(hash);
    // The layout's text follows the number only when its layout kind is in the known range.
    if (layout.layoutKind >= 0 && layout.layoutKind < TensorLayoutKindCount) {
        mOs << "(" << EscapeLabel(LayoutText(layout)) << ")";
    }
    mOs << " </b><br/>"
        << "</td>\n";
    // Each weight gets its own cell, named p1, p2 and so on in weights order, because p0 is the
    // main cell.
    for (size_t j = 0; j < op.weights.size(); ++j) {
        mOs << mInnerIndent << "        <td port=\"p" << j + 1 << "\" "
            << "rowspan=\"4\" ";
        if (!PutROOperandDesc(model, op.weights[j])) return false;
        mOs << "</td>\n";
    }
    mOs << mInnerIndent << "    </tr></table>>;\n";
    mOs << mInnerIndent << "];\n";
    return true;
}

bool DnnDOTLangModelWriter::PutRWOperandDesc(const DnnModel& model, int operandIndex) {
    // An index out of range returns false before anything is written. The layout kind must be in
    // range because it indexes LogicLayout below.
    if (!model.IsRWOperandIndexValid(operandIndex)) return false;
    const DnnReadWriteOperand& operand = model.readWriteOperands[operandIndex];
    const int layoutKind = operand.physcLayout.layoutKind;
    KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);

    // The colour goes first to a model input, then to an output, then to a quantised tensor, else
    // a plain colour. An operand that is both an input and an output is coloured as an input, but
    // its label lists both.
    const bool isInput = mInputs.count(operandIndex) != 0;
    const bool isOutput = mOutputs.count(operandIndex) != 0;
    const char* colour = isInput                            ? "#37A058"
                         : isOutput                         ? "#7F6A9B"
                         : operand.tensorParams.isQuantized ? "#AFAFAF"
                                                            : "#797979";
    mOs << "[shape=ellipse, "
        << "style=filled, color=\"" << colour << "\", fillcolor=\"" << colour << "\", "
        << "fontcolor=white, label = < <b>"
        << "<u>T[" << operandIndex << "]";
    // An operand that appears several times in the model inputs gets one "(Input[i])" for each
    // position.
    if (isInput) {
        for (size_t i = 0; i < model.inputs.size(); ++i) {
            if (model.inputs[i] == operandIndex) mOs << " (Input[" << i << "])";
        }
    }
    if (isOutput) {
        for (size_t i = 0; i < model.outputs.size(); ++i) {
            if (model.outputs[i] == operandIndex) mOs << " (Output[" << i << "])";
        }
    }
    mOs << "</u>, " << GetStorageDataKindName(operand.tensorParams.dataKind)
        << (operand.tensorParams.isQuantized ? "(Q)" : "") << "<br/>";
    // An unnamed read-write operand has no Name line at all. Read-only operands always print their
    // Name line.
    if (!operand.name.empty()) mOs << "Name: " << EscapeLabel(operand.name) << "<br/>";
    mOs << "PhyscLayout: (" << EscapeLabel(LayoutText(operand.physcLayout)) << ")"
        << "<br/>";
    // The shape heading names the logical layout that the physical layout kind maps to.
    mOs << "Shape[" << GetTensorLayoutKindName(TensorLayoutInfo::LogicLayout[layoutKind]) << "]: ";
    PutTensorShape(operand.tensorParams.logicShape);
    mOs << "</b> >];\n";
    return true;
}

bool DnnDOTLangModelWriter::PutROOperandDesc(const DnnModel& model, int operandIndex) {
    // The caller has already written the open "<td ..." text. This writes the bgcolor attribute
    // and the ">" that closes the tag, then the cell content. Quantised weights get a different
    // background.
    if (!model.IsROOperandIndexValid(operandIndex)) return false;
    const DnnReadOnlyOperand& operand = model.readOnlyOperands[operandIndex];
    const bool quantized = operand.tensorParams.isQuantized != 0;
    mOs << (quantized ? "bgcolor=\"#E1B34D\">" : "bgcolor=\"#A07F37\">") << " <b><font color=\"white\">"
        << "<u>W[" << operandIndex << "]"
        << "</u><br/>"
        << "Name: " << EscapeLabel(operand.name) << "<br/>"
        << "Shape: ";
    PutTensorShape(operand.tensorParams.logicShape);
    mOs << "<br/>"
        << "Type: " << GetStorageDataKindName(operand.tensorParams.dataKind) << (quantized ? "(Q)" : "")
        << "</font></b>";
    return true;
}

bool DnnDOTLangModelWriter::Write(const DnnModel& model, int depth, const std::string& graphName) {
    // Builds the indices 0..n-1, so drawing a whole model goes through the same path as a chosen
    // list.
    std::vector<int> all(model.operators.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return Write(model, all, depth, graphName);
}

bool DnnDOTLangModelWriter::Write(const DnnModel& model, const std::vector<int>& operatorIndices, int depth,
                                  const std::string& graphName) {
    // Refuses, writing nothing, an empty list, a model with no operators or no read-write
    // operands, more indices than operators, or a negative depth. Repeated indices are accepted as
    // long as the count fits.
    if (operatorIndices.empty() || model.operators.empty() || model.readWriteOperands.empty() ||
        operatorIndices.size() > model.operators.size() || depth < 0) {
        return false;
    }
    // The sets are rebuilt from this model on every call, because they decide the operand colours
    // for the graph being drawn now.
    mInputs = std::set<int>(model.inputs.begin(), model.inputs.end());
    mOutputs = std::set<int>(model.outputs.begin(), model.outputs.end());
    // Depth 0 gives no outer indent and a 4-space inner indent. Depth 2 gives 8 and 12 spaces.
    mOuterIndent.assign(static_cast<size_t>(depth) * 4, ' ');
    mInnerIndent.assign(static_cast<size_t>(depth + 1) * 4, ' ');

    const std::string& G = graphName;
    if (depth != 0) {
        mOs << mOuterIndent << "subgraph cluster_" << G << " {\n";
        mOs << mInnerIndent << "label = \"" << G << "\"\n";
        mOs << mInnerIndent << "bgcolor = \"gray80\"\n";
    } else {
        mOs << mOuterIndent << "digraph " << G << " {\n";
    }
    mOs << mInnerIndent << "node [fontname=\"Courier\"]\n";

    // An invalid index stops the drawing after the header has been written, which leaves partial
    // text.
    for (int i : operatorIndices) {
        if (!model.IsOperatorIndexValid(i)) return false;
        const DnnOperator& op = model.operators[i];
        // Node identifiers carry the graph name as a prefix, so a nested sub-model's identifiers
        // (prefixed with its operator id) cannot clash with the outer ones. For example, operator
        // 3 in "Kova" is Kova_Operator_3.
        const std::string P = G + "_Operator_" + std::to_string(i);
        // A custom operator that carries a sub-model is drawn as that model.
        DnnSubModelView sub;
        // The sub-model path is taken only when the custom operator exists, reports a sub-model
        // and that model pointer is set. Otherwise the operator is drawn as a normal node.
        if (op.kind == OperatorKindCustom && op.customOp && op.customOp->GetSubModel(sub) && sub.pModel) {
            if (!WriteSubModel(model, P, *sub.pModel, *sub.pOuterOperands, *sub.pInnerOperands, op.inputs.size(), depth,
                               G)) {
                return false;
            }
            continue;
        }
        mOs << mInnerIndent << P << " ";
        if (!PutOperatorDesc(model, i)) return false;
        // An operand is written again each time an operator uses it. DOT merges node statements
        // that share an identifier, so one operand links its producer to its consumers.
        for (int r : op.inputs) {
            const std::string Q = G + "_Operand_" + std::to_string(r);
            mOs << mInnerIndent << Q << " ";
            if (!PutRWOperandDesc(model, r)) return false;
            // Edges attach to port p0 of the operator's table. P is quoted because the port syntax
            // follows it.
            mOs << mInnerIndent << Q << " -> \"" << P << "\":p0;\n";
        }
        for (int w : op.outputs) {
            const std::string Q = G + "_Operand_" + std::to_string(w);
            mOs << mInnerIndent << Q << " ";
            if (!PutRWOperandDesc(model, w)) return false;
            mOs << mInnerIndent << "\"" << P << "\":p0 -> " << Q << ";\n";
        }
    }
    mOs << mOuterIndent << "}" << std::endl;
    return true;
}

bool DnnDOTLangModelWriter::WriteSubModel(const DnnModel& model, const std::string& operatorId,
                                          const DnnModel& subModel, const std::vector<int>& outerOperands,
                                          const std::vector<int>& innerOperands, size_t inputCount, int depth,
                                          const std::string& graphName) {
    // A separate writer draws the sub-model, so its indents and input/output sets do not replace
    // this writer's, which later operators still need. Depth+1 makes the sub-model a cluster named
    // after the operator id.
    DnnDOTLangModelWriter inner(mOs);
    inner.Write(subModel, depth + 1, operatorId);
    // Only pairs present in both lists are connected.
    const size_t count = std::min(outerOperands.size(), innerOperands.size());
    for (size_t k = 0; k < count; ++k) {
        const std::string Q = graphName + "_Operand_" + std::to_string(outerOperands[k]);
        const std::string R = operatorId + "_Operand_" + std::to_string(innerOperands[k]);
        mOs << mInnerIndent << Q << " ";
        if (!PutRWOperandDesc(model, outerOperands[k])) return false;
        // The first inputCount pairs point from outer to inner, and the rest from inner to outer.
        // For example, inputCount 2 with 3 pairs gives k=0 and k=1 inbound and k=2 outbound.
        if (k < inputCount) {
            mOs << mInnerIndent << Q << " -> " << R << "\n";
        } else {
            mOs << mInnerIndent << R << " -> " << Q << ";\n";
        }
    }
    return true;
}

} // namespace impl

bool SaveModelDOTLang(std::ostream& os, const DnnModel& model, int depth) {
    impl::DnnDOTLangModelWriter writer(os);
    return writer.Write(model, depth, "Kova");
}

bool SaveModelDOTLang(std::ostream& os, const DnnModel& model, const std::vector<int>& operatorIndices, int depth) {
    impl::DnnDOTLangModelWriter writer(os);
    return writer.Write(model, operatorIndices, depth, "Kova");
}

// The model's own drawing method: always a top-level graph at depth 0, named "Kova".
bool DnnModel::SaveDOTLang(std::ostream& os) const {
    return SaveModelDOTLang(os, *this, 0);
}

} // namespace dnn
} // namespace kova
