/*
 * Reads and writes the model extension's binary record: an entry count, then per entry an operand
 * index, a shape count and each shape as its rank and sizes, then a reserved word that must be 0.
 * LoadBin merges what it reads into entries; SaveBin writes the map in ascending index order, so a
 * record with a repeated index comes back as one entry. Each count is checked against the bytes
 * left before its loop runs.
 */
#include "DNN/GraphOps/Vendor/OpModelExt.h"

#include <limits>

#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {

namespace {

// True when `count` fields of 4 bytes can still follow in the stream; a
// stream that cannot tell its size is trusted to end the reads itself.
bool CountFitsStream(KvStream::SequentialInputStream& stream, int32_t count) {
    // Dividing the remaining bytes instead of multiplying the count cannot overflow: 10 bytes left
    // hold 2 fields, so a count of 3 fails. Callers pass only positive counts, so the cast keeps
    // the value.
    uint64_t remaining = 0;
    if (!stream.GetRemainingSize(remaining)) return true;
    return static_cast<uint64_t>(count) <= remaining / sizeof(int32_t);
}

} // namespace

bool OpModelExt::LoadBin(KvStream::SequentialInputStream& stream) {
    int32_t entryCount = 0;
    if (!stream.ReadValue(entryCount)) return false;
    // Each entry holds at least two fields, each shape at least its rank.
    if (entryCount > 0 && !CountFitsStream(stream, entryCount)) return false;
    for (int32_t e = 0; e < entryCount; ++e) {
        int32_t operandIndex = 0;
        int32_t shapeCount = 0;
        if (!stream.ReadValue(operandIndex) || !stream.ReadValue(shapeCount)) return false;
        if (shapeCount > 0 && !CountFitsStream(stream, shapeCount)) return false;
        // Indexing creates the entry even for a shape count of 0, and a repeated operand index
        // appends to its list.
        std::vector<Shape>& shapes = entries[operandIndex];
        for (int32_t s = 0; s < shapeCount; ++s) {
            int32_t rank = 0;
            if (!stream.ReadValue(rank)) return false;
            // Rejecting the rank before reading the sizes keeps PushBack within the 8-slot shape.
            if (rank > Shape::MaxSize) return false;
            Shape shape;
            for (int32_t d = 0; d < rank; ++d) {
                int32_t size = 0;
                if (!stream.ReadValue(size)) return false;
                shape.PushBack(size);
            }
            shapes.push_back(shape);
        }
    }
    int32_t reservedWord = -1;
    if (!stream.ReadValue(reservedWord) || reservedWord != 0) return false;
    reserved = reservedWord;
    return true;
}

bool OpModelExt::SaveBin(KvStream::SequentialOutputStream& stream) const {
    // Counts are written as int32, so larger sizes fail instead of being truncated.
    if (entries.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    if (!stream.AppendValue(static_cast<int32_t>(entries.size()))) return false;
    for (const auto& entry : entries) {
        if (entry.second.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
        if (!stream.AppendValue(entry.first) || !stream.AppendValue(static_cast<int32_t>(entry.second.size()))) {
            return false;
        }
        for (const Shape& shape : entry.second) {
            const int32_t rank = shape.Size();
            if (!stream.AppendValue(rank)) return false;
            for (int32_t d = 0; d < rank; ++d) {
                if (!stream.AppendValue(static_cast<int32_t>(shape[d]))) return false;
            }
        }
    }
    // The trailing word is always written as 0, whatever reserved holds.
    return stream.AppendValue(int32_t{0});
}

} // namespace dnn
} // namespace kova
