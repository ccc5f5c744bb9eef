#pragma once

// Byte helpers of the record tests: little-endian expected records, a
// record as written by SaveBin, and LoadBin over given bytes.

#include <cstdint>
#include <vector>

#include "DNN/KvDnnOperator.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {
namespace test {

using Bytes = std::vector<uint8_t>;

struct ByteWriter {
    Bytes b;
    template<typename T>
    ByteWriter& V(T v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof(T));
        return *this;
    }
    ByteWriter& U8(uint8_t v) { return V(v); }
    ByteWriter& I32(int32_t v) { return V(v); }
    ByteWriter& U32(uint32_t v) { return V(v); }
    ByteWriter& F32(float v) { return V(v); }
    // A count of type C, then the floats.
    template<typename C>
    ByteWriter& Floats(const std::vector<float>& values) {
        V(static_cast<C>(values.size()));
        for (float f : values) F32(f);
        return *this;
    }
};

inline Bytes SaveRecord(const IDnnCustomOperator& op, bool* ok = nullptr) {
    KvStream::SequentialOutputMem out;
    const bool saved = op.SaveBin(out);
    if (ok) *ok = saved;
    const auto* p = static_cast<const uint8_t*>(out.GetData());
    return p ? Bytes(p, p + out.GetSize()) : Bytes();
}

// LoadBin over exactly `bytes`; `consumed` receives how many it read.
inline bool LoadRecord(IDnnCustomOperator& op, const Bytes& bytes, uint64_t* consumed = nullptr) {
    static const uint8_t kNothing = 0;
    KvStream::SequentialInputMem in;
    if (!in.Open(bytes.empty() ? &kNothing : bytes.data(), bytes.size())) return false;
    const bool ok = op.LoadBin(in);
    if (consumed) *consumed = in.GetPosition();
    return ok;
}

} // namespace test
} // namespace dnn
} // namespace kova
