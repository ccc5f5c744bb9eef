#pragma once

// Buffers with guard bytes: a known pattern before and after the elements,
// checked after the call under test, so a kernel that writes past the end of
// an output or scratch buffer (or before its start) fails the test even when
// the stray write lands in memory the allocator would not complain about.
//
//   test::GuardedBuffer<float> out(n, -7.f);
//   kernel(in, out.data(), n);
//   EXPECT_TRUE(out.GuardsIntact("output"));
//
// The elements start 64-byte aligned, as the engine's own buffers do.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kova {
namespace test {

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardPattern = 0xA5;

// Checks `count` bytes at `p` for the guard pattern; names the first stray
// byte's offset relative to the guarded elements.
::testing::AssertionResult GuardBytesIntact(const uint8_t* p, size_t count, ptrdiff_t offsetOfFirst, const char* what);

template<typename T>
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t count, T fill = T()) : mCount(count) {
        const size_t total = kGuardBytes + Bytes() + kGuardBytes;
        mBlock.reset(static_cast<uint8_t*>(::operator new(total, std::align_val_t(kGuardBytes))));
        std::memset(mBlock.get(), kGuardPattern, total);
        for (size_t i = 0; i < count; ++i) new (data() + i) T(fill);
    }
    GuardedBuffer(const std::vector<T>& values) : GuardedBuffer(values.size()) {
        if (!values.empty()) std::memcpy(data(), values.data(), Bytes());
    }

    T* data() { return reinterpret_cast<T*>(mBlock.get() + kGuardBytes); }
    const T* data() const { return reinterpret_cast<const T*>(mBlock.get() + kGuardBytes); }
    size_t size() const { return mCount; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    std::vector<T> values() const { return std::vector<T>(data(), data() + mCount); }

    // Both guards still hold the pattern.
    ::testing::AssertionResult GuardsIntact(const char* what = "buffer") const {
        const auto front = GuardBytesIntact(mBlock.get(), kGuardBytes, -ptrdiff_t(kGuardBytes), what);
        if (!front) return front;
        return GuardBytesIntact(mBlock.get() + kGuardBytes + Bytes(), kGuardBytes, ptrdiff_t(Bytes()), what);
    }

private:
    struct AlignedDelete {
        void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(kGuardBytes)); }
    };
    size_t Bytes() const { return mCount * sizeof(T); }

    size_t mCount;
    std::unique_ptr<uint8_t, AlignedDelete> mBlock;
};

} // namespace test
} // namespace kova
