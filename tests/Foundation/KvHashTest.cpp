/*
 * Checks the SHA-1 and CRC-32 calculators against published digests, the system sha1sum tool and a
 * bitwise CRC. It also compares the processor-instruction paths with the portable ones.
 * SHA1Calculator takes any number of Update calls, then EndUpdate returns the digest, and Reset is
 * needed before reuse. CRC32Calculator takes the running value as Update's third argument, reports
 * the register through Value and applies no final inversion.
 */
#include "Foundation/KvHash.h"
#include "Foundation/KvCPUInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kova {
namespace kv_hash_test {

// Hex digest of a whole message fed in one Update; ToString(true) gives lowercase digits and false
// gives uppercase.
std::string Sha1Hex(const std::string& message) {
    SHA1Calculator sha;
    sha.Update(message.data(), message.size());
    return sha.EndUpdate().ToString(true);
}

// The same seed always gives the same bytes, so failures can be repeated; each byte is the low 8
// bits of one mt19937 draw.
std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

TEST(SHA1, PublishedExamples) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // The published cases cover the empty message, three bytes, 56 and 112 bytes spanning two
    // blocks, and a million bytes.
    for (const auto& c : cases) EXPECT_EQ(Sha1Hex(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(SHA1, UpperCaseTextIsTheSameDigits) {
    SHA1Calculator sha;
    sha.Update("abc", 3);
    const SHA1Hash& digest = sha.EndUpdate();
    EXPECT_EQ(digest.ToString(false), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(SHA1, NullOrEmptyUpdateChangesNothing) {
    SHA1Calculator sha;
    // A null pointer with a nonzero length is ignored, as is a zero length, so the digest stays
    // that of the empty message.
    sha.Update(nullptr, 10);
    sha.Update("x", 0);
    EXPECT_EQ(sha.EndUpdate().ToString(true), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Padding boundaries and arbitrary split feeding, against sha1sum of the same bytes.
TEST(SHA1, MatchesSha1sumAtBlockBoundariesAndAnySplit) {
    // After the 0x80 byte and the 8-byte length, 55 bytes still fit one 64-byte block but 56 need
    // two, and likewise 119 and 120; 63, 64, 65 and 128 sit at block edges.
    for (size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
        const auto bytes = RandomBytes(size, static_cast<uint32_t>(size));
        const std::string path = std::string(KOVA_TEST_BINARY_DIR) + "/sha1_" + std::to_string(size) + ".bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string expected;
        if (FILE* pipe = popen(("sha1sum '" + path + "'").c_str(), "r")) {
            char line[128] = {};
            // Only the 40 hex digits are kept; sha1sum prints the file name after them.
            if (fgets(line, sizeof line, pipe)) expected.assign(line, 40);
            pclose(pipe);
        }
        // An empty result means the tool did not run or printed nothing.
        ASSERT_EQ(expected.size(), 40u) << "sha1sum did not run";

        SHA1Calculator whole;
        whole.Update(bytes.data(), bytes.size());
        EXPECT_EQ(whole.EndUpdate().ToString(true), expected) << size << " bytes";

        std::mt19937 rng(7);
        SHA1Calculator pieces;
        for (size_t at = 0; at < size;) {
            // Pieces of 0 to 69 bytes give zero-length updates and pieces that cross block edges;
            // the min stops at the end of the data.
            const size_t n = std::min<size_t>(size - at, rng() % 70);
            pieces.Update(bytes.data() + at, n);
            at += n;
        }
        EXPECT_EQ(pieces.EndUpdate().ToString(true), expected) << size << " bytes fed in pieces";
    }
}

TEST(SHA1, ResetStartsOver) {
    SHA1Calculator sha;
    sha.Update("garbage", 7);
    sha.EndUpdate();
    // Reset discards the finished state, so the next digest is that of "abc" alone.
    sha.Reset();
    sha.Update("abc", 3);
    EXPECT_EQ(sha.EndUpdate().ToString(true), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CRC32, CheckValueWithoutImplicitInversion) {
    CRC32Calculator crc;
    // The initial value is passed explicitly and Value returns the bare register; inverting it
    // gives the usual check value.
    crc.Update("123456789", 9, 0xFFFFFFFFu);
    EXPECT_EQ(crc.Value(), 0x340BC6D9u);
    EXPECT_EQ(~crc.Value(), 0xCBF43926u); // zlib's crc32 of the same bytes
}

TEST(CRC32, SliceTablesFollowTheirRecurrence) {
    // Table 0 is the byte table, and each next table steps one more zero byte; every 37th entry is
    // checked against that recurrence.
    const auto& t = GetCRC32Slice8Table();
    EXPECT_EQ(t[0][1], 0x77073096u);
    EXPECT_EQ(t[0][255], 0x2D02EF8Du);
    for (int k = 1; k < 8; ++k)
        for (int n = 0; n < 256; n += 37) EXPECT_EQ(t[k][n], (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF]);
}

// Bit-at-a-time CRC, independent of the table code.
uint32_t NaiveCrc(uint32_t crc, const unsigned char* p, size_t n) {
    // Reflected polynomial, one bit per step, taking and returning the raw register with no
    // inversion, as the calculator does.
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
}

TEST(CRC32, LargeBufferAndContinuationAgreeWithBitwiseCrc) {
    const auto bytes = RandomBytes(300000, 42);
    const uint32_t expected = NaiveCrc(0xFFFFFFFFu, bytes.data(), bytes.size());
    CRC32Calculator whole;
    whole.Update(bytes.data(), bytes.size(), 0xFFFFFFFFu);
    EXPECT_EQ(whole.Value(), expected);

    CRC32Calculator split;
    // The odd split at 131075 continues from the first part's Value, so a CRC carries across
    // calls.
    split.Update(bytes.data() + 0, 131075, 0xFFFFFFFFu);
    split.Update(bytes.data() + 131075, bytes.size() - 131075, split.Value());
    EXPECT_EQ(split.Value(), expected);
}

// Both implementations, at every misalignment and every tail length.
TEST(HashPaths, ProcessorPathsEqualPortablePaths) {
    if (!hashimpl::HasProcessorCrc32() && !hashimpl::HasProcessorSha1())
        GTEST_SKIP() << "this processor has no SHA-1 / CRC-32 instructions";
    // The 80 spare bytes keep offset 7 plus 300000 bytes inside the buffer.
    const auto bytes = RandomBytes(300000 + 80, 3);
    if (hashimpl::HasProcessorCrc32()) {
        for (size_t offset = 0; offset < 8; ++offset) {
            // Offsets 0 to 7 cover every alignment modulo 8; the sizes cover empty input, short
            // tails, 64-byte edges and large odd lengths.
            for (size_t size : {0u, 1u, 7u, 63u, 64u, 65u, 127u, 1000u, 131072u, 262151u, 300000u}) {
                const unsigned char* p = bytes.data() + offset;
                EXPECT_EQ(hashimpl::Crc32UpdateProcessor(0xFFFFFFFFu, p, size),
                          hashimpl::Crc32UpdatePortable(0xFFFFFFFFu, p, size))
                    << "offset " << offset << " size " << size;
            }
        }
    }
    if (hashimpl::HasProcessorSha1()) {
        // Both transforms start from the same five words and the same bytes, so their results must
        // be equal.
        uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
        hashimpl::Sha1TransformProcessor(a, bytes.data(), 100);
        hashimpl::Sha1TransformPortable(b, bytes.data(), 100);
        EXPECT_EQ(std::vector<uint32_t>(a, a + 5), std::vector<uint32_t>(b, b + 5));
    }
}

TEST(CPUInfo, DescribesThisProcessor) {
    const CPUInfo& info = CPUInfoSingleton::Instance();
    EXPECT_GE(info.processorCount, 1u);
    EXPECT_GT(info.pageSize, 0);
    EXPECT_TRUE(info.littleEndian);
    // Instance returns the same object on every call.
    EXPECT_EQ(&info, &CPUInfoSingleton::Instance());
#if defined(__aarch64__)
    // On arm64 the Neon flag must be set.
    EXPECT_NE(info.features & CPUInfo::kFeatureNeon, 0u);
#else
    // Elsewhere the feature mask must be empty.
    EXPECT_EQ(info.features, 0u) << "no ARM instructions on this processor";
#endif
}

} // namespace kv_hash_test
} // namespace kova
