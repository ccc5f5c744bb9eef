/*
 * Tests the sequential stream classes: memory and file input and output, and a factory that maps
 * names to registered memory or file sources, or else treats a name as a file path. Input streams
 * share Read, Seek, IsEOF and GetRemainingSize, plus the typed helpers ReadValue and
 * ReadVectorWithSizeType. Read returns true only when every requested byte arrived, and it reports
 * the delivered count in got. A seek that would leave the data clamps to the nearest end and
 * returns false. Vectors are stored as a little-endian 4-byte element count followed by the
 * elements, and reading one must refuse a count larger than the bytes that actually follow,
 * whether or not the stream knows its length.
 */
#include "Foundation/KvStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kova {
namespace KvStream {
namespace kv_stream_test {

// A file path in the test's binary folder, removed afterwards.
class TempFile {
public:
    // The process id in the name keeps test processes that run at the same time from sharing a
    // file. The destructor removes the file and ignores a failure to remove it.
    explicit TempFile(const char* name)
        : mPath(std::string(KOVA_TEST_BINARY_DIR) + "/" + name + "." + std::to_string(getpid())) {}
    ~TempFile() { std::remove(mPath.c_str()); }
    const char* Path() const { return mPath.c_str(); }

private:
    std::string mPath;
};

// Narrows each int to an unsigned char, so byte values such as 0xFF can be written as a plain
// initializer list.
std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
    std::vector<unsigned char> out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}

// An input stream that does not know its length, as a pipe would not.
class UnsizedStream : public SequentialInputStream {
public:
    explicit UnsizedStream(std::vector<unsigned char> bytes) : mBytes(std::move(bytes)) {}
    bool IsOpen() const override { return true; }
    // Copies as many bytes as remain and advances by that amount. It succeeds only when the whole
    // request was met, matching the Read contract of the streams under test. mPosition never
    // passes the vector size, so the subtraction cannot wrap.
    bool Read(void* dst, size_t size, size_t& got) override {
        got = std::min(size, mBytes.size() - mPosition);
        std::memcpy(dst, mBytes.data() + mPosition, got);
        mPosition += got;
        return got == size;
    }
    // Seeking is refused, just as on a pipe.
    bool Seek(long long, ESeekRelativeTo) override { return false; }
    bool IsEOF() const override { return mPosition >= mBytes.size(); }
    // Reporting no length forces the vector reader to find out by reading whether the claimed
    // count is really present.
    bool GetRemainingSize(uint64_t&) const override { return false; }

private:
    std::vector<unsigned char> mBytes;
    size_t mPosition = 0;
};

TEST(KvStreamMem, OpenRefusesEmptyAndNull) {
    const unsigned char data[8] = {};
    SequentialInputMem in;
    EXPECT_FALSE(in.IsOpen());
    EXPECT_TRUE(in.IsEOF());
    // A zero length, a null pointer, an all-ones length and an empty memory block are all refused,
    // and the stream stays closed.
    EXPECT_FALSE(in.Open(data, 0));
    EXPECT_FALSE(in.Open(nullptr, 8));
    EXPECT_FALSE(in.Open(data, static_cast<size_t>(-1))); // negative as signed
    EXPECT_FALSE(in.Open(KvMemory::RefCntMem()));
    // got starts at 1 to show that a failed Read on a closed stream resets it to 0.
    size_t got = 1;
    unsigned char dst[4];
    EXPECT_FALSE(in.Read(dst, 4, got));
    EXPECT_EQ(got, 0u);
    // Seeking is refused while no data is open.
    EXPECT_FALSE(in.Seek(0, SequentialInputStream::SeekFromBeginning));
}

TEST(KvStreamMem, ReadPastTheEndDeliversWhatIsThere) {
    const unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    SequentialInputMem in;
    ASSERT_TRUE(in.Open(data, sizeof data));
    unsigned char dst[10] = {};
    size_t got = 0;
    // Only 6 of the 10 requested bytes exist. They are copied, got is 6, and the call fails
    // because the request was not met.
    EXPECT_FALSE(in.Read(dst, 10, got));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::memcmp(dst, data, 6), 0);
    EXPECT_TRUE(in.IsEOF());
    // At end of data, a further read delivers nothing and fails.
    EXPECT_FALSE(in.Read(dst, 1, got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(in.Read(dst, 0, got)); // nothing asked, nothing missing
}

TEST(KvStreamMem, SeekClampsAndFails) {
    std::vector<unsigned char> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    SequentialInputMem in;
    ASSERT_TRUE(in.Open(data.data(), data.size()));
    // 150 is past the 100-byte end, so the position clamps to 100 and the call fails.
    EXPECT_FALSE(in.Seek(150, SequentialInputStream::SeekFromBeginning));
    EXPECT_EQ(in.GetPosition(), 100u);
    EXPECT_TRUE(in.Seek(5, SequentialInputStream::SeekFromBeginning));
    // 5 - 10 would be -5, so the position clamps to 0 and the call fails.
    EXPECT_FALSE(in.Seek(-10, SequentialInputStream::SeekFromCurrent));
    EXPECT_EQ(in.GetPosition(), 0u);
    EXPECT_TRUE(in.Seek(0, SequentialInputStream::SeekFromBeginning));
    EXPECT_TRUE(in.Seek(30, SequentialInputStream::SeekFromCurrent));
    // 0 + 30 - 20 leaves the position at 10.
    EXPECT_TRUE(in.Seek(-20, SequentialInputStream::SeekFromCurrent));
    EXPECT_EQ(in.GetPosition(), 10u);
    // Adding LLONG_MAX to position 10 must not overflow; the position clamps to the end instead.
    EXPECT_FALSE(in.Seek(LLONG_MAX, SequentialInputStream::SeekFromCurrent));
    EXPECT_EQ(in.GetPosition(), 100u);
    // LLONG_MIN from position 100 clamps to the beginning without wrapping.
    EXPECT_FALSE(in.Seek(LLONG_MIN, SequentialInputStream::SeekFromCurrent));
    EXPECT_EQ(in.GetPosition(), 0u);
    uint64_t remaining = 0;
    ASSERT_TRUE(in.Seek(60, SequentialInputStream::SeekFromBeginning));
    ASSERT_TRUE(in.GetRemainingSize(remaining));
    // 100 bytes minus position 60 leaves 40.
    EXPECT_EQ(remaining, 40u);
    unsigned char b = 0;
    EXPECT_TRUE(in.ReadValue(b));
    // Each byte holds its own index, so the byte read at 60 is 60.
    EXPECT_EQ(b, 60);
}

TEST(KvStreamMem, SharesABlock) {
    KvMemory::RefCntMem block;
    ASSERT_TRUE(block.Create(4, 16));
    std::memcpy(block.Data(), "kova", 4);
    SequentialInputMem in;
    // Opening from a block takes its own reference, which raises the count to 2.
    ASSERT_TRUE(in.Open(block));
    EXPECT_EQ(block.RefCount(), 2);
    block.Destroy(); // the stream keeps the bytes alive
    char text[4];
    size_t got = 0;
    ASSERT_TRUE(in.Read(text, 4, got));
    EXPECT_EQ(std::string(text, 4), "kova");
}

TEST(KvStreamMem, OutputGrowsByDoublingAndKeepsContents) {
    SequentialOutputMem out;
    EXPECT_TRUE(out.IsOpen());
    // An output buffer opens itself with 256 bytes of room.
    EXPECT_EQ(out.GetCapacity(), 256u);
    std::vector<unsigned char> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(out.Append(data.data(), 200));
    // 300 bytes exceed 256, so the capacity doubles once to 512, and the earlier bytes are kept.
    ASSERT_TRUE(out.Append(data.data() + 200, 100));
    EXPECT_EQ(out.GetCapacity(), 512u);
    EXPECT_EQ(out.GetSize(), 300u);
    EXPECT_EQ(std::memcmp(out.GetData(), data.data(), 300), 0);
    // A zero-byte append succeeds and changes nothing; flushing a memory stream also succeeds.
    ASSERT_TRUE(out.Append(data.data(), 0));
    EXPECT_TRUE(out.Flush());
    // Doubling from 512 goes through 1024, 2048 and 4096 to 8192, the first step of at least 5000.
    ASSERT_TRUE(out.ExpandMem(5000));
    EXPECT_EQ(out.GetCapacity(), 8192u);
    EXPECT_EQ(std::memcmp(out.GetData(), data.data(), 300), 0);
    // A size that would wrap the byte count fails and keeps everything.
    EXPECT_FALSE(out.Append(data.data(), SIZE_MAX - 100));
    EXPECT_EQ(out.GetSize(), 300u);
}

TEST(KvStreamMem, VectorsRoundTripAndRefuseShortOrHugeCounts) {
    SequentialOutputMem out;
    const std::vector<unsigned char> payload = Bytes({9, 8, 7, 6, 5});
    ASSERT_TRUE(out.AppendVectorWithSizeType(payload));
    // An empty vector writes only its zero count.
    ASSERT_TRUE(out.AppendVectorWithSizeType(std::vector<char>()));
    SequentialInputMem in;
    // The input reads the bytes just written, shared through the output's memory.
    ASSERT_TRUE(in.Open(out.GetMemory()));
    std::vector<unsigned char> back;
    ASSERT_TRUE(in.ReadVectorWithSizeType(back));
    EXPECT_EQ(back, payload);
    // The 'x' shows that reading a zero count clears the destination vector.
    std::vector<char> empty = {'x'};
    ASSERT_TRUE(in.ReadVectorWithSizeType(empty));
    EXPECT_TRUE(empty.empty());

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool ok;
    };
    // Each case is read by a sized memory stream and by the unsized stream, and both must give the
    // same answer.
    const Case cases[] = {
        {"three bytes", Bytes({1, 0, 0}), false},
        {"count 0", Bytes({0, 0, 0, 0}), true},
        {"count 5 with 4 bytes", Bytes({5, 0, 0, 0, 1, 2, 3, 4}), false},
        {"count 4 with 4 bytes", Bytes({4, 0, 0, 0, 1, 2, 3, 4}), true},
        // A damaged count must fail before anything is sized by it.
        {"count 4 GiB - 1", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2}), false},
    };
    for (const Case& c : cases) {
        SequentialInputMem mem;
        ASSERT_TRUE(mem.Open(c.bytes.data(), c.bytes.size()));
        std::vector<unsigned char> v;
        EXPECT_EQ(mem.ReadVectorWithSizeType(v), c.ok) << c.what;
        UnsizedStream unsized(c.bytes);
        std::vector<char> w;
        EXPECT_EQ(unsized.ReadVectorWithSizeType(w), c.ok) << c.what << " (length unknown)";
        // Even for the damaged count, the destination grows only by the bytes that really arrive,
        // never by the claimed count.
        EXPECT_LE(w.capacity(), 70000u) << c.what; // grows only with bytes that arrive
    }
}

TEST(KvStreamFile, RoundTripAndEndOfFile) {
    TempFile file("stream_roundtrip.bin");
    {
        SequentialOutputFile out;
        // Appending before Open fails.
        EXPECT_FALSE(out.Append("x", 1));
        ASSERT_TRUE(out.Open(file.Path()));
        // A second Open while one file is open fails.
        EXPECT_FALSE(out.Open(file.Path()));
        ASSERT_TRUE(out.Append("abcdef", 6));
        // The value is written as its 4 raw bytes, so the file holds 6 + 4 = 10 bytes, as checked
        // below.
        ASSERT_TRUE(out.AppendValue(uint32_t{0x01020304}));
        ASSERT_TRUE(out.Flush());
    }
    SequentialInputFile in;
    EXPECT_FALSE(in.Open(nullptr));
    ASSERT_TRUE(in.Open(file.Path()));
    EXPECT_FALSE(in.Open(file.Path())); // already open
    uint64_t remaining = 0;
    ASSERT_TRUE(in.GetRemainingSize(remaining));
    EXPECT_EQ(remaining, 10u);
    char text[6];
    size_t got = 0;
    ASSERT_TRUE(in.Read(text, 6, got));
    EXPECT_EQ(std::string(text, 6), "abcdef");
    uint32_t value = 0;
    ASSERT_TRUE(in.ReadValue(value));
    EXPECT_EQ(value, 0x01020304u);
    // All 10 bytes have been consumed, so the next read delivers nothing and fails.
    EXPECT_FALSE(in.Read(text, 1, got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(in.IsEOF());
    ASSERT_TRUE(in.Seek(6, SequentialInputStream::SeekFromBeginning));
    EXPECT_FALSE(in.Read(text, 6, got)); // 4 bytes remain
    EXPECT_EQ(got, 4u);
    // After the short read the position is 10. Going back 100 clamps to 0 and reports failure.
    EXPECT_FALSE(in.Seek(-100, SequentialInputStream::SeekFromCurrent));
    ASSERT_TRUE(in.Read(text, 3, got));
    EXPECT_EQ(std::string(text, 3), "abc"); // a failed backward seek lands at the beginning
}

TEST(KvStreamFile, MissingFilesFail) {
    SequentialInputFile in;
    // Opening a path whose folder does not exist fails and leaves the stream closed, at end of
    // data and with no known remaining size.
    EXPECT_FALSE(in.Open("/nonexistent/kova/file.bin"));
    EXPECT_FALSE(in.IsOpen());
    EXPECT_TRUE(in.IsEOF());
    uint64_t remaining = 0;
    EXPECT_FALSE(in.GetRemainingSize(remaining));
    SequentialOutputFile out;
    EXPECT_FALSE(out.Open("/nonexistent/kova/file.bin"));
    // Flush fails on an output that never opened.
    EXPECT_FALSE(out.Flush());
}

TEST(KvStreamFactory, ResolvesNames) {
    TempFile file("stream_factory.bin");
    {
        SequentialOutputFile out;
        ASSERT_TRUE(out.Open(file.Path()));
        ASSERT_TRUE(out.Append("file", 4));
    }
    const char memory[] = "memory";
    SequentialStreamFactory factory;
    // No source named "weights" exists yet.
    EXPECT_EQ(factory.GetStreamSourceDesc("weights"), nullptr);
    // An unregistered name is a file path.
    ObjectRef<SequentialInputStream> direct = factory.CreateInputStream(file.Path());
    ASSERT_TRUE(direct);
    // An unregistered name that is not an existing file gives a null reference.
    EXPECT_FALSE(factory.CreateInputStream("/nonexistent/kova/file.bin"));

    // The source covers the six letters only, without the terminating zero.
    factory.RegisterMemorySource("weights", memory, 6);
    ObjectRef<SequentialInputStream> fromMemory = factory.CreateInputStream("weights");
    ASSERT_TRUE(fromMemory);
    char text[6];
    size_t got = 0;
    ASSERT_TRUE(fromMemory->Read(text, 6, got));
    EXPECT_EQ(std::string(text, 6), "memory");

    factory.RegisterFileSource("weights", file.Path()); // replaces the memory entry
    ASSERT_NE(factory.GetStreamSourceDesc("weights"), nullptr);
    EXPECT_EQ(factory.GetStreamSourceDesc("weights")->sourceKind, SequentialStreamFactory::SourceKindFile);
    ObjectRef<SequentialInputStream> fromFile = factory.CreateInputStream("weights");
    ASSERT_TRUE(fromFile);
    ASSERT_TRUE(fromFile->Read(text, 4, got));
    EXPECT_EQ(std::string(text, 4), "file");

    // A zero-length memory source can be registered, but no stream can be made from it, since
    // memory input refuses a size of zero.
    factory.RegisterMemorySource("empty", memory, 0);
    EXPECT_FALSE(factory.CreateInputStream("empty"));
    // Unregister removes the name, so it resolves as a path again.
    factory.Unregister("weights");
    EXPECT_EQ(factory.GetStreamSourceDesc("weights"), nullptr);
}

} // namespace kv_stream_test
} // namespace KvStream
} // namespace kova
