/*
 * Maps operator kinds and their sub-kinds to printable names, and gives the parameter union its
 * byte-wise construction, copy and clearing. Each name function indexes a static table in
 * enumeration order and sends out-of-range values through NameAt, which returns "Invalid". Static
 * asserts tie each table's length to its kind count, and tie every parameter record to trivial
 * copyability, which the union's byte copies rely on.
 */
#include "DNN/DnnOpParams.h"

#include <cstring>
#include <type_traits>

namespace kova {
namespace dnn {

namespace {

template<int N>
const char* NameAt(const char* const (&names)[N], int value) {
    // The unsigned cast turns a negative value into a huge one, so one comparison rejects both
    // sides. For example, value -1 becomes 4294967295, which fails the bound and yields "Invalid".
    return static_cast<unsigned>(value) < static_cast<unsigned>(N) ? names[value] : "Invalid";
}

} // namespace

const char* GetOperatorName(int kind) {
    // The kind list macro expands to one string literal per operator name in declaration order, so
    // an array index equals the kind value.
    static const char* const kNames[] = {
#define KOVA_DNN_OPERATOR_KIND_NAME(name) #name,
        KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_OPERATOR_KIND_NAME)
#undef KOVA_DNN_OPERATOR_KIND_NAME
    };
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == OperatorKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

const char* GetActivationName(int kind) {
    // Names must follow the EActivationKind order. The static_assert below catches only a length
    // mismatch, not two swapped entries.
    static const char* const kNames[] = {"None",      "Abs",       "Clip",     "HardSigmoid", "HardSwish", "HSigmoid",
                                         "HSwish",    "LeakyReLU", "Linear",   "PReLU",       "ReLU",      "ReLUN",
                                         "SELU",      "Sigmoid",   "SoftPlus", "SoftSign",    "Swish",     "Tanh",
                                         "Threshold", "ThrReLU",   "GELU"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == ActivationKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

const char* GetBinaryName(int kind) {
    static const char* const kNames[] = {"Add",     "Sub",          "Mul",           "Div",      "Pow",
                                         "Max",     "Min",          "Mean",          "And",      "Or",
                                         "Xor",     "BitShiftLeft", "BitShiftRight", "Equal",    "NotEqual",
                                         "Greater", "GreaterEqual", "Less",          "LessEqual"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == BinaryKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

const char* GetElementWiseName(int kind) {
    static const char* const kNames[] = {"Max", "Prod", "Sum"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == ElementWiseKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

const char* GetPoolingName(int kind) {
    static const char* const kNames[] = {"Avg", "Max"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == PoolingKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

const char* GetReduceName(int kind) {
    static const char* const kNames[] = {"L1",   "L2",  "LogSum", "LogSumExp", "Max",
                                         "Mean", "Min", "Prod",   "Sum",       "SumSquare"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == ReduceKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

const char* GetUnaryName(int kind) {
    static const char* const kNames[] = {"Abs",  "Neg",  "Ceil",  "Floor", "Reciprocal", "Sqrt", "Exp",   "Log",
                                         "Erf",  "Acos", "Acosh", "Cos",   "Cosh",       "Asin", "Asinh", "Sin",
                                         "Sinh", "Atan", "Atanh", "Tan",   "Tanh",       "Not",  "ExpM1", "Log1P"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == UnaryKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

const char* GetRnnDirectionName(int direction) {
    static const char* const kNames[] = {"Forward", "Backward", "Bidirectional"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == RnnDirectionKindCount, "one name per kind");
    return NameAt(kNames, direction);
}

const char* GetResizeName(int kind) {
    static const char* const kNames[] = {"Nearest", "Bilinear"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == ResizeKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

const char* GetPadBoundaryModeName(int mode) {
    // Positions 2 and 3 have no enumerator; the "Invalid" fillers keep Reflect at index 4. The
    // enum has no count member, so no static_assert guards this table.
    static const char* const kNames[] = {"Constant", "Edge", "Invalid", "Invalid", "Reflect"};
    return NameAt(kNames, mode);
}

const char* GetDepthToSpaceName(int kind) {
    static const char* const kNames[] = {"DCR", "CRD"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == DepthToSpaceKindCount, "one name per kind");
    return NameAt(kNames, kind);
}

// The union is copied with memcpy and cleared with memset, so every record must be trivially
// copyable. A record with a constructor or virtual member breaks the build here.
#define KOVA_DNN_PARAMS_TRIVIAL(kind, type)                                                                            \
    static_assert(std::is_trivially_copyable<type>::value, #type " must be copied as bytes inside DnnOperatorParams");
KOVA_DNN_PARAMS_RECORDS(KOVA_DNN_PARAMS_TRIVIAL)
#undef KOVA_DNN_PARAMS_TRIVIAL

DnnOperatorParams::DnnOperatorParams() {
    // Zeroing every byte leaves each member, including the custom operator's record, all zero
    // until a reader fills its own kind.
    Clear();
}

DnnOperatorParams::DnnOperatorParams(const DnnOperatorParams& other) {
    // Copying the whole union's bytes carries the meaningful member, whatever the operator kind,
    // without needing to know which kind it is.
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(*this));
}

DnnOperatorParams& DnnOperatorParams::operator=(const DnnOperatorParams& other) {
    // memcpy onto the same object would have overlapping source and destination, which memcpy does
    // not allow, so self-assignment skips the copy.
    if (this != &other) {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(*this));
    }
    return *this;
}

void DnnOperatorParams::Clear() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

} // namespace dnn
} // namespace kova
