/*
 * Writes and reads tuning trees and tables in the binary form described in the header, with the
 * writer and the reader mirroring each other field by field. A tree is one byte vector followed by
 * a child list, and the two recurse through WriteTree/ReadTree and the child-list EnterField, with
 * the level going up by one per nesting step. The reader refuses child lists nested deeper than
 * MaxTreeDepth and counts larger than the bytes left in the stream. The path overloads open a file
 * and hand it to the stream overloads.
 */
#include "Foundation/KvTuning.h"

#include <limits>

namespace kova {
namespace KvTuning {

namespace impl {

// Counts are stored as uint32, so a larger size fails here instead of being truncated into a count
// the reader would misparse.
bool BinaryTuningDataWriter::WriteCount(uint64_t count) {
    if (count > std::numeric_limits<uint32_t>::max()) return false;
    return mStream.AppendValue(static_cast<uint32_t>(count));
}

// The name and level are not stored. An empty vector writes only its count, so Append is never
// called with the data of an empty vector.
bool BinaryTuningDataWriter::Write(const char* name, int level, const std::vector<uint8_t>& bytes) {
    if (!WriteCount(bytes.size())) return false;
    return bytes.empty() || mStream.Append(bytes.data(), bytes.size());
}

// Params come before children, the same order ReadTree reads them in; swapping them would break
// every existing file.
bool BinaryTuningDataWriter::WriteTree(int level, const TuningParamsTree& tree) {
    return Write("params", level, tree.params) && EnterField("children", level, tree.children);
}

bool BinaryTuningDataWriter::EnterField(const char* name, int level,
                                        const std::vector<KvSmartPointer::SharedPtr<TuningParamsTree>>& children) {
    if (!WriteCount(children.size())) return false;
    for (const auto& child : children) {
        // The presence byte lets null entries round-trip, keeping every child at its index.
        const uint8_t present = child ? 1 : 0;
        if (!mStream.AppendValue(present)) return false;
        if (present != 0 && !WriteTree(level + 1, *child)) return false;
    }
    return true;
}

bool BinaryTuningDataWriter::EnterField(const char* name, int level,
                                        const std::map<std::string, TuningParamsTree>& table) {
    if (!WriteCount(table.size())) return false;
    // std::map iterates in key order, which gives the file its byte-wise name order.
    for (const auto& entry : table) {
        const std::string& key = entry.first;
        if (!WriteCount(key.size())) return false;
        if (!key.empty() && !mStream.Append(key.data(), key.size())) return false;
        if (!WriteTree(level + 1, entry.second)) return false;
    }
    return true;
}

bool BinaryTuningDataReader::ReadCount(uint32_t& count) {
    return mStream.ReadValue(count);
}

bool BinaryTuningDataReader::Read(const char* name, int level, std::vector<uint8_t>& bytes) {
    return mStream.ReadVectorWithSizeType<uint32_t>(bytes);
}

bool BinaryTuningDataReader::Read(const char* name, int level, std::string& text) {
    std::vector<uint8_t> bytes;
    if (!Read(name, level, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool BinaryTuningDataReader::ReadTree(int level, TuningParamsTree& tree) {
    return Read("params", level, tree.params) && EnterField("children", level, tree.children);
}

bool BinaryTuningDataReader::EnterField(const char* name, int level,
                                        std::vector<KvSmartPointer::SharedPtr<TuningParamsTree>>& children) {
    children.clear();
    // A child list at level 129 or deeper fails before any byte of it is read, which bounds the
    // recursion.
    if (level > MaxTreeDepth) return false;
    uint32_t count = 0;
    if (!ReadCount(count)) return false;
    if (count == 0) return true;
    // Every entry takes at least its presence byte: a count the rest of the
    // stream cannot hold is damaged, and must not size the list.
    uint64_t remaining = 0;
    // When the stream cannot report its remaining size, the check is skipped. For example, a count
    // of 1000 with 10 bytes left fails here.
    if (mStream.GetRemainingSize(remaining) && count > remaining) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t present = 0;
        if (!mStream.ReadValue(present)) return false;
        // A null entry stays a null pointer, so later children keep their positions.
        if (present == 0) {
            children.emplace_back();
            continue;
        }
        KvSmartPointer::SharedPtr<TuningParamsTree> child = KvSmartPointer::MakeShared<TuningParamsTree>();
        // On failure this child is dropped, while children read before it stay in the list.
        if (!ReadTree(level + 1, *child)) return false;
        children.push_back(std::move(child));
    }
    return true;
}

bool BinaryTuningDataReader::EnterField(const char* name, int level, std::map<std::string, TuningParamsTree>& table) {
    table.clear();
    uint32_t count = 0;
    if (!ReadCount(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string key;
        if (!Read("name", level + 1, key)) return false;
        // operator[] creates the entry, and a repeated name reuses the same entry instead of
        // adding a second one.
        TuningParamsTree& tree = table[key];
        if (!ReadTree(level + 1, tree)) return false;
    }
    return true;
}

} // namespace impl

namespace {

// The path forms of SaveBin and LoadBin, shared by trees and tables.
template<typename T>
bool SaveToPath(const T& value, const char* path) {
    KvStream::SequentialOutputFile file;
    if (path == nullptr || !file.Open(path)) return false;
    // Close runs only after a successful SaveBin, and a failing Close makes the whole save fail.
    return value.SaveBin(file) && file.Close();
}

template<typename T>
bool LoadFromPath(T& value, const char* path) {
    KvStream::SequentialInputFile file;
    if (path == nullptr || !file.Open(path)) return false;
    return value.LoadBin(file);
}

} // namespace

bool operator==(const TuningParamsTree& a, const TuningParamsTree& b) {
    if (a.params != b.params || a.children.size() != b.children.size()) return false;
    for (size_t i = 0; i < a.children.size(); ++i) {
        const TuningParamsTree* pa = a.children[i].Get();
        const TuningParamsTree* pb = b.children[i].Get();
        // A null child equals only a null child.
        if ((pa == nullptr) != (pb == nullptr)) return false;
        if (pa != nullptr && !(*pa == *pb)) return false;
    }
    return true;
}

bool TuningParamsTree::SaveBin(KvStream::SequentialOutputStream& stream) const {
    if (!stream.IsOpen()) return false;
    impl::BinaryTuningDataWriter writer(stream);
    // The top-level tree is written at level 0, in the same field order WriteTree uses for nested
    // trees.
    return writer.Write("params", 0, params) && writer.EnterField("children", 0, children);
}

bool TuningParamsTree::LoadBin(KvStream::SequentialInputStream& stream) {
    if (!stream.IsOpen()) return false;
    impl::BinaryTuningDataReader reader(stream);
    return reader.Read("params", 0, params) && reader.EnterField("children", 0, children);
}

bool TuningParamsTree::SaveBin(const char* path) const {
    return SaveToPath(*this, path);
}

bool TuningParamsTree::LoadBin(const char* path) {
    return LoadFromPath(*this, path);
}

const TuningParamsTree& TuningParamsTree::DummyTree() {
    // The tree is allocated once and never deleted, so the returned reference stays valid even
    // while other statics are being destroyed.
    static const TuningParamsTree* const pTree = new TuningParamsTree();
    return *pTree;
}

bool TuningTable::SaveBin(KvStream::SequentialOutputStream& stream) const {
    if (!stream.IsOpen()) return false;
    impl::BinaryTuningDataWriter writer(stream);
    // Table values are written at level 1, one below the table itself.
    return writer.EnterField("table", 0, table);
}

bool TuningTable::LoadBin(KvStream::SequentialInputStream& stream) {
    if (!stream.IsOpen()) return false;
    impl::BinaryTuningDataReader reader(stream);
    return reader.EnterField("table", 0, table);
}

bool TuningTable::SaveBin(const char* path) const {
    return SaveToPath(*this, path);
}

bool TuningTable::LoadBin(const char* path) {
    return LoadFromPath(*this, path);
}

} // namespace KvTuning
} // namespace kova
