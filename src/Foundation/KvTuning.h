#pragma once

#include "Foundation/KvSmartPointer.h"
#include "Foundation/KvStream.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Per-kernel tuning parameters: opaque bytes in a tree, and tables that map a
// kernel tag to such a tree. A model stores one table per device kind and
// device model; a kernel without tuning data gets the shared empty tree.
//
// Binary form (little-endian uint32 counts, no header or padding):
//   tree:  byte count n, n bytes, child count m, then per child a presence
//          byte (0 for a null entry) followed, when not 0, by the child tree;
//   table: entry count k, then k entries in byte-wise name order, each the
//          name length, the name's bytes and the value tree.

namespace kova {
namespace KvTuning {

class TuningParamsTree {
public:
    // The parameter bytes; each kernel defines their content.
    std::vector<uint8_t> params;
    // Child trees; an entry may be null.
    std::vector<KvSmartPointer::SharedPtr<TuningParamsTree>> children;

    // False when the stream is not open or a write fails (bytes already
    // written stay in the stream).
    bool SaveBin(KvStream::SequentialOutputStream& stream) const;
    // False when the stream is not open or the data is short or damaged; the
    // tree is then partly filled and callers discard it.
    bool LoadBin(KvStream::SequentialInputStream& stream);
    bool SaveBin(const char* path) const;
    bool LoadBin(const char* path);

    // The process-wide empty tree that stands for the absence of tuning data.
    static const TuningParamsTree& DummyTree();

    friend bool operator==(const TuningParamsTree& a, const TuningParamsTree& b);
    friend bool operator!=(const TuningParamsTree& a, const TuningParamsTree& b) { return !(a == b); }
};

class TuningTable {
public:
    // Trees by kernel tag, ordered by byte-wise comparison of the tags.
    std::map<std::string, TuningParamsTree> table;

    bool SaveBin(KvStream::SequentialOutputStream& stream) const;
    // A name listed twice keeps the value read last.
    bool LoadBin(KvStream::SequentialInputStream& stream);
    bool SaveBin(const char* path) const;
    bool LoadBin(const char* path);

    friend bool operator==(const TuningTable& a, const TuningTable& b) { return a.table == b.table; }
    friend bool operator!=(const TuningTable& a, const TuningTable& b) { return !(a == b); }
};

namespace impl {

// Writes one field at a time. Field names and nesting levels document the
// structure; the binary form does not store them.
class BinaryTuningDataWriter {
public:
    explicit BinaryTuningDataWriter(KvStream::SequentialOutputStream& stream) : mStream(stream) {}

    bool Write(const char* name, int level, const std::vector<uint8_t>& bytes);
    bool EnterField(const char* name, int level,
                    const std::vector<KvSmartPointer::SharedPtr<TuningParamsTree>>& children);
    bool EnterField(const char* name, int level, const std::map<std::string, TuningParamsTree>& table);

private:
    bool WriteCount(uint64_t count);
    bool WriteTree(int level, const TuningParamsTree& tree);

    KvStream::SequentialOutputStream& mStream;
};

class BinaryTuningDataReader {
public:
    // Trees nested deeper than this are refused: a small hostile file could
    // otherwise recurse until the stack overflows.
    static constexpr int MaxTreeDepth = 128;

    explicit BinaryTuningDataReader(KvStream::SequentialInputStream& stream) : mStream(stream) {}

    bool Read(const char* name, int level, std::vector<uint8_t>& bytes);
    bool Read(const char* name, int level, std::string& text);
    bool EnterField(const char* name, int level, std::vector<KvSmartPointer::SharedPtr<TuningParamsTree>>& children);
    bool EnterField(const char* name, int level, std::map<std::string, TuningParamsTree>& table);

private:
    bool ReadCount(uint32_t& count);
    bool ReadTree(int level, TuningParamsTree& tree);

    KvStream::SequentialInputStream& mStream;
};

} // namespace impl
} // namespace KvTuning
} // namespace kova
