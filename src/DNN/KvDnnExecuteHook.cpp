/*
 * Implements the execute hooks: one shared disabled hook, and a dump hook that works per operator.
 * Before the kernel runs, the dump hook logs a description of the operator and writes each input
 * as a .npy file into the debug documents folder. After the kernel, it writes each output the same
 * way and records the output's name, file and logical layout. DumpTensorInfosToPython later turns
 * those records into a Python script, passing every string through PythonStringLiteral so that
 * arbitrary operand bytes become valid literals. Records are only appended here, so the script
 * lists every output dumped since the hook was made.
 */
#include "DNN/KvDnnExecuteHook.h"

#include <fstream>

#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvDebug.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {
namespace {

// Length of the well-formed UTF-8 sequence starting at text[i], 0 when the
// bytes there do not form one (stray continuation bytes, overlong forms,
// surrogates, values above U+10FFFF, truncation).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    // Narrowing the second byte's range for the edge leads is what rejects overlong forms (E0 80
    // 80), surrogates (ED A0 80) and values above U+10FFFF (F4 90 80 80); all other continuation
    // bytes must lie in 80..BF.
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end of the text
    // never indexes past it.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

// `text` as a single-quoted Python 3 string literal that evaluates to the
// same text: quotes, backslashes and control characters are escaped, valid
// UTF-8 passes through, and each byte that is not valid UTF-8 becomes the
// surrogate escape \udcXX (so encode('utf-8', 'surrogateescape') gives the
// original bytes back). Operand names come from model files: written raw,
// a name could end the string and inject code into the script.
std::string PythonStringLiteral(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string literal = "'";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(text, i);
            if (length > 0) {
                literal.append(text, i, length);
                i += length;
            } else {
                literal += "\\udc";
                literal += kHex[c >> 4];
                literal += kHex[c & 15];
                ++i;
            }
            continue;
        }
        switch (c) {
        case '\'': literal += "\\'"; break;
        case '\\': literal += "\\\\"; break;
        case '\n': literal += "\\n"; break;
        case '\r': literal += "\\r"; break;
        case '\t': literal += "\\t"; break;
        default:
            // Other C0 controls and DEL become two-digit \x escapes, e.g. byte 0x01 becomes \x01,
            // so the script never holds raw control bytes.
            if (c < 0x20 || c == 0x7F) {
                literal += "\\x";
                literal += kHex[c >> 4];
                literal += kHex[c & 15];
            } else {
                literal += static_cast<char>(c);
            }
        }
        ++i;
    }
    literal += "'";
    return literal;
}

} // namespace

DnnExecuteHook& DnnExecuteHook::NoHook() {
    // Allocated once and never deleted, so the returned reference stays valid for the whole
    // process, including during static destruction.
    static DnnExecuteHook* const spNoHook = new DnnExecuteHook();
    return *spNoHook;
}

template<typename DeviceT>
std::string DnnDebugDumpHook<DeviceT>::DumpFileName(int opIndex, const char* role, size_t position) const {
    // With prefix "KovaDump", op 3, "Output", position 1 this gives "KovaDump_Op_3_Output_1.npy";
    // an empty prefix adds no leading underscore.
    std::string name = mPrefix.empty() ? std::string() : mPrefix + "_";
    name += "Op_" + std::to_string(opIndex) + "_" + role + "_" + std::to_string(position) + ".npy";
    return name;
}

template<typename DeviceT>
bool DnnDebugDumpHook<DeviceT>::BeforeExecute(DnnKernelBase& kernel, DnnWorkspace& workspace) {
    const DnnOperator& op = kernel.Operator();
    DnnOpInfoFormatter formatter;
    // If the operator cannot be formatted, the run fails before any header is logged or any tensor
    // is dumped.
    if (!op.AcceptVisitor(formatter)) return false;
    const int k = kernel.OpIndex();
    KV_LOGI << "Op[" << k << "]: " << formatter.TypeString();
    KV_LOGI << "{";
    KV_LOGI << "    Name: " << op.name;
    KV_LOGI << "    Desc: " << (formatter.DescString().empty() ? std::string("-") : formatter.DescString());
    const std::string folder = KvDebug::GetDebugDocumentsDirectory();
    for (size_t i = 0; i < op.inputs.size(); ++i) {
        const std::string path = folder + DumpFileName(k, "Input", i);
        KV_LOGI << "\n    Dump: input[" << i << "]";
        // Converting through uint32_t turns a negative index into a large positive one (-1 becomes
        // 4294967295) rather than 2^64-1; SaveTensor then has to reject it.
        if (!workspace.SaveTensor(static_cast<uint64_t>(static_cast<uint32_t>(op.inputs[i])), path.c_str())) {
            return false;
        }
    }
    return true;
}

template<typename DeviceT>
bool DnnDebugDumpHook<DeviceT>::AfterExecute(DnnKernelBase& kernel, DnnWorkspace& workspace) {
    const DnnOperator& op = kernel.Operator();
    const int k = kernel.OpIndex();
    const std::string folder = KvDebug::GetDebugDocumentsDirectory();
    const std::vector<DnnReadWriteOperand>& operands = workspace.ReadWriteOperands();
    for (size_t i = 0; i < op.outputs.size(); ++i) {
        const std::string fileName = DumpFileName(k, "Output", i);
        const std::string path = folder + fileName;
        KV_LOGI << "\n    Dump: output[" << i << "]";
        const uint64_t index = static_cast<uint64_t>(static_cast<uint32_t>(op.outputs[i]));
        if (!workspace.SaveTensor(index, path.c_str())) return false;
        // SaveTensor succeeded, so the index is inside the operand list.
        const DnnReadWriteOperand& operand = operands[index];
        const int layout = operand.physcLayout.layoutKind;
        // Layout kinds outside the table map to -1 instead of indexing LogicLayout out of bounds.
        const int logic = layout >= 0 && layout < TensorLayoutKindCount ? TensorLayoutInfo::LogicLayout[layout] : -1;
        // Only outputs are recorded, so dumped inputs do not appear in the Python index.
        mTensorInfos.push_back(TensorInfo{operand.name, fileName, GetTensorLayoutKindName(logic)});
    }
    KV_LOGI << "}";
    return true;
}

template<typename DeviceT>
bool DnnDebugDumpHook<DeviceT>::DumpTensorInfosToPython() const {
    // Written to the current directory, not the debug folder, and overwrites any earlier script of
    // the same prefix.
    std::ofstream script(mPrefix + "_TensorInfos.py", std::ios::out | std::ios::trunc);
    if (!script) return false;
    script << "#!/usr/bin/env python\n"
           << "\n"
           << "def GetTensorInfos():\n"
           << "  return TensorInfos\n"
           << "\n"
           << "TensorInfos = []\n"
           << "\n";
    for (const TensorInfo& info : mTensorInfos) {
        script << "TensorInfos.append([" << PythonStringLiteral(info.name) << ", " << PythonStringLiteral(info.fileName)
               << ", " << PythonStringLiteral(info.layoutName) << "])\n";
    }
    script.close();
    // Checked after close so that a failure while flushing buffered text is also reported.
    return !script.fail();
}

// Explicit instantiation matching the extern template declaration, so other files link against
// this one copy.
template class DnnDebugDumpHook<DnnCpuDevice>;

} // namespace dnn
} // namespace kova
