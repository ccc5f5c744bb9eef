// The CoreML schema of the library pinned to the model format's field table:
// every field and enum value the schema declares has the table's number,
// type, cardinality and oneof, and the values the offload writes by number
// are the generated constants.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"

namespace coreml_format_test {

namespace cml = CoreML::Specification;

// One declaration: a field ("repeated int64", number, oneof) or an enum value
// (number only), keyed by scope and name ("ArrayFeatureType.shape").
struct Declaration {
    // Enum values carry only a number; type and oneof stay empty for them.
    bool isEnumValue = false;
    long number = 0;
    std::string type;
    std::string oneof;
};

struct FieldTable {
    std::map<std::string, Declaration> entries;
    // For "repeated int64", only "int64" is kept.
    std::set<std::string> referencedTypes; // last word of every field type
};

// getline yields no empty last field after a trailing tab, so one is added: "a\tb\t" gives "a",
// "b" and "".
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, '\t')) parts.push_back(part);
    if (!line.empty() && line.back() == '\t') parts.push_back("");
    return parts;
}

// Columns used: 1 scope, 2 "enum" for enum values, 3 name, 4 number, 5 type, 6 optional oneof.
// Rows are keyed "scope.name", and a repeated key keeps the last row.
bool LoadFieldTable(const std::string& path, FieldTable* table, std::string* error) {
    std::ifstream file(path);
    if (!file.is_open()) {
        *error = "the CoreML field table " + path + " cannot be read";
        return false;
    }
    std::string line;
    int lineNumber = 0;
    bool headerSeen = false;
    while (std::getline(file, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue; // the note on where the facts come from
        // The first line that is neither blank nor a note is the header, skipped once.
        if (!headerSeen) {
            headerSeen = true; // the column names
            continue;
        }
        const std::vector<std::string> cells = SplitTabs(line);
        // Only the oneof column may be missing.
        if (cells.size() < 6) {
            *error = path + ":" + std::to_string(lineNumber) + ": fewer than six columns";
            return false;
        }
        Declaration entry;
        entry.isEnumValue = cells[2] == "enum";
        entry.number = std::stol(cells[4]);
        entry.type = cells[5];
        entry.oneof = cells.size() > 6 ? cells[6] : "";
        table->entries[cells[1] + "." + cells[3]] = entry;
        if (!entry.isEnumValue) {
            // With no blank, the whole type is the referenced name.
            const size_t blank = entry.type.rfind(' ');
            table->referencedTypes.insert(blank == std::string::npos ? entry.type : entry.type.substr(blank + 1));
        }
    }
    return true;
}

struct Schema {
    std::map<std::string, Declaration> entries;
    std::vector<std::string> messages; // scoped names
};

// A line of only blanks and tabs becomes empty.
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Reads the schema as it is written (one declaration a line).
bool ReadSchema(const std::string& path, Schema* schema, std::string* error) {
    std::ifstream file(path);
    if (!file.is_open()) {
        *error = "the schema " + path + " cannot be read";
        return false;
    }
    struct Scope {
        std::string kind, name;
    };
    // Open message, enum and oneof blocks, innermost last.
    std::vector<Scope> scopes;
    // Oneof blocks are skipped, so a field inside one is keyed under its message: "activation =
    // 130" in a oneof of NeuralNetworkLayer is keyed "NeuralNetworkLayer.activation".
    auto scopeName = [&scopes]() {
        std::string name;
        for (const Scope& scope : scopes) {
            if (scope.kind == "oneof") continue;
            name += (name.empty() ? "" : ".") + scope.name;
        }
        return name;
    };
    std::string line;
    while (std::getline(file, line)) {
        // Trailing // comments are cut before trimming; syntax, option and package lines declare
        // nothing.
        const size_t comment = line.find("//");
        if (comment != std::string::npos) line.resize(comment);
        line = Trim(line);
        if (line.empty() || line.rfind("syntax", 0) == 0 || line.rfind("option", 0) == 0 ||
            line.rfind("package", 0) == 0) {
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // A closing brace ends the innermost open block.
        if (w[0] == "}") {
            scopes.pop_back();
            continue;
        }
        // A block opens only as exactly "kind Name {"; messages are recorded with their full
        // scoped name.
        if ((w[0] == "message" || w[0] == "enum" || w[0] == "oneof") && w.size() == 3 && w[2] == "{") {
            scopes.push_back({w[0], w[1]});
            if (w[0] == "message") schema->messages.push_back(scopeName());
            continue;
        }
        // "message X {}" is recorded as a message but leaves the scope stack as it was.
        if (w[0] == "message" && w.size() == 3 && w[2] == "{}") {
            scopes.push_back({w[0], w[1]});
            schema->messages.push_back(scopeName());
            scopes.pop_back();
            continue;
        }
        // "NAME = N;" in an enum, "[repeated] Type name = N;" elsewhere.
        const bool inEnum = !scopes.empty() && scopes.back().kind == "enum";
        Declaration entry;
        entry.isEnumValue = inEnum;
        size_t nameAt = 0;
        if (inEnum) {
            // A malformed enum line stops reading; the enum is still open, so the check after the
            // loop reports the schema as ending inside it.
            if (w.size() != 3 || w[1] != "=") break;
        } else if (w.size() == 5 && w[0] == "repeated" && w[3] == "=") {
            entry.type = "repeated " + w[1];
            nameAt = 2;
        } else if (w.size() == 4 && w[2] == "=") {
            entry.type = w[0];
            nameAt = 1;
        } else {
            *error = "unreadable schema line: " + line;
            return false;
        }
        // The number is the last word with its ';' removed: "130;" gives 130.
        std::string number = w.back();
        if (number.back() != ';') {
            *error = "unreadable schema line: " + line;
            return false;
        }
        number.pop_back();
        entry.number = std::stol(number);
        // Only fields directly inside a oneof block get its name.
        if (!inEnum && !scopes.empty() && scopes.back().kind == "oneof") entry.oneof = scopes.back().name;
        schema->entries[scopeName() + "." + w[nameAt]] = entry;
    }
    // An unclosed block means the schema was not read to its end.
    if (!scopes.empty()) {
        *error = "the schema ends inside " + scopes.back().name;
        return false;
    }
    return true;
}

class CoremlFormat : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The paths come from build-time macros, and a fatal failure in SetUp skips the test body.
        ASSERT_TRUE(LoadFieldTable(KOVA_COREML_FIELD_TABLE, &mTable, &error)) << error;
        ASSERT_TRUE(ReadSchema(KOVA_COREML_SCHEMA, &mSchema, &error)) << error;
        // Guards against a read that succeeded but found nothing, which would let the table checks
        // pass trivially.
        ASSERT_FALSE(mSchema.entries.empty());
    }

    // Null when the table has no row for the key.
    const Declaration* Row(const std::string& key) const {
        auto found = mTable.entries.find(key);
        return found == mTable.entries.end() ? nullptr : &found->second;
    }

    FieldTable mTable;
    Schema mSchema;
};

TEST_F(CoremlFormat, EveryDeclarationMatchesTheFieldTable) {
    for (const auto& declared : mSchema.entries) {
        SCOPED_TRACE(declared.first);
        const Declaration* row = Row(declared.first);
        ASSERT_NE(row, nullptr) << "not in the field table";
        EXPECT_EQ(declared.second.isEnumValue, row->isEnumValue);
        EXPECT_EQ(declared.second.number, row->number);
        // Type and oneof are compared only for fields, since ReadSchema gives enum values neither.
        if (!row->isEnumValue) {
            EXPECT_EQ(declared.second.type, row->type);
            EXPECT_EQ(declared.second.oneof, row->oneof);
        }
    }
}

TEST_F(CoremlFormat, MessagesWithoutFieldsAreTypesOfTheTable) {
    // A message the table gives no rows for (ActivationReLU, the broadcast
    // layers) must still be one the table's fields refer to.
    for (const std::string& message : mSchema.messages) {
        bool hasFields = false;
        for (const auto& declared : mSchema.entries) {
            // Any key starting with "Message." counts, so fields of nested messages also count for
            // the outer message.
            if (declared.first.rfind(message + ".", 0) == 0) hasFields = true;
        }
        // For a top-level message rfind gives npos, and npos + 1 wraps to 0, so the whole name is
        // kept.
        const std::string shortName = message.substr(message.rfind('.') + 1);
        if (!hasFields) {
            EXPECT_EQ(mTable.referencedTypes.count(shortName), 1u) << message;
        }
    }
}

// The values the offload relies on by number, as the table and the generated
// classes give them.
TEST_F(CoremlFormat, QuotedValuesAndGeneratedConstants) {
    struct Case {
        const char* key;
        long number;
        long generated;
    };
    // Each case holds the table's number and the generated constant for the same key.
    const Case cases[] = {
        {"ArrayFeatureType.ArrayDataType.FLOAT32", 65568, cml::ArrayFeatureType_ArrayDataType_FLOAT32},
        {"ArrayFeatureType.ArrayDataType.INT32", 131104, cml::ArrayFeatureType_ArrayDataType_INT32},
        {"ArrayFeatureType.ArrayDataType.INVALID_ARRAY_DATA_TYPE", 0,
         cml::ArrayFeatureType_ArrayDataType_INVALID_ARRAY_DATA_TYPE},
        {"NeuralNetworkMultiArrayShapeMapping.EXACT_ARRAY_MAPPING", 1, cml::EXACT_ARRAY_MAPPING},
        {"Model.specificationVersion", 1, cml::Model::kSpecificationVersionFieldNumber},
        {"Model.description", 2, cml::Model::kDescriptionFieldNumber},
        {"Model.neuralNetwork", 500, cml::Model::kNeuralNetworkFieldNumber},
        {"ModelDescription.input", 1, cml::ModelDescription::kInputFieldNumber},
        {"ModelDescription.output", 10, cml::ModelDescription::kOutputFieldNumber},
        {"FeatureType.multiArrayType", 5, cml::FeatureType::kMultiArrayTypeFieldNumber},
        {"ArrayFeatureType.enumeratedShapes", 21, cml::ArrayFeatureType::kEnumeratedShapesFieldNumber},
        {"NeuralNetwork.arrayInputShapeMapping", 5, cml::NeuralNetwork::kArrayInputShapeMappingFieldNumber},
        {"NeuralNetworkLayer.loadConstantND", 1070, cml::NeuralNetworkLayer::kLoadConstantNDFieldNumber},
        {"NeuralNetworkLayer.activation", 130, cml::NeuralNetworkLayer::kActivationFieldNumber},
        {"NeuralNetworkLayer.addBroadcastable", 880, cml::NeuralNetworkLayer::kAddBroadcastableFieldNumber},
        {"NeuralNetworkLayer.multiplyBroadcastable", 900,
         cml::NeuralNetworkLayer::kMultiplyBroadcastableFieldNumber},
        {"NeuralNetworkLayer.convolution", 100, cml::NeuralNetworkLayer::kConvolutionFieldNumber},
        {"NeuralNetworkLayer.pooling", 120, cml::NeuralNetworkLayer::kPoolingFieldNumber},
        {"NeuralNetworkLayer.innerProduct", 140, cml::NeuralNetworkLayer::kInnerProductFieldNumber},
        {"NeuralNetworkLayer.batchnorm", 160, cml::NeuralNetworkLayer::kBatchnormFieldNumber},
        {"NeuralNetworkLayer.batchedMatmul", 1045, cml::NeuralNetworkLayer::kBatchedMatmulFieldNumber},
        {"SamePadding.SamePaddingMode.BOTTOM_RIGHT_HEAVY", 0, cml::SamePadding_SamePaddingMode_BOTTOM_RIGHT_HEAVY},
        {"PoolingLayerParams.PoolingType.MAX", 0, cml::PoolingLayerParams_PoolingType_MAX},
        {"PoolingLayerParams.PoolingType.AVERAGE", 1, cml::PoolingLayerParams_PoolingType_AVERAGE},
        {"WeightParams.floatValue", 1, cml::WeightParams::kFloatValueFieldNumber},
        {"Tensor.dimValue", 2, cml::Tensor::kDimValueFieldNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Declaration* row = Row(c.key);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->number, c.number);
        // The generated constant must agree with the number the table gives.
        EXPECT_EQ(c.generated, c.number);
        // The key must also be declared in the schema, so every quoted value is one ReadSchema
        // found.
        EXPECT_EQ(mSchema.entries.count(c.key), 1u) << "not declared by the schema";
    }
}

// The wire form of a small model: key bytes of the numbered fields, so a
// change of number or type in the schema would show here as well.
TEST(CoremlFormatWire, SpecificationVersionAndNetworkKeys) {
    cml::Model model;
    model.set_specificationversion(4);
    model.mutable_neuralnetwork()->set_arrayinputshapemapping(cml::EXACT_ARRAY_MAPPING);
    // The serialized form is compared byte for byte, so a changed field number, wire type or
    // encoding would show as a difference.
    const std::string bytes = model.SerializeAsString();
    // Field 1 varint 4; field 500 length-delimited (key 500 << 3 | 2 = 4002 =
    // 0xA2 0x1F), length 2; inside, field 5 varint 1.
    const std::string expected = {0x08, 0x04, static_cast<char>(0xA2), 0x1F, 0x02, 0x28, 0x01};
    EXPECT_EQ(bytes, expected);
}

} // namespace coreml_format_test
