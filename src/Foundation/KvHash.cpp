/*
 * Computes SHA-1 digests and CRC-32 checksums, choosing for each call between processor
 * instructions and portable code by CPU feature bits. SHA1Calculator holds a five-word state, a
 * 64-byte buffer for a partial block and a running byte count: Reset, then any number of Update
 * calls, then EndUpdate, which pads and returns the digest. CRC32Calculator::Update runs a
 * slice-by-8 table loop whose tables are built once on first use.
 */
#include "Foundation/KvHash.h"

#include "Foundation/KvCPUInfo.h"

#include <cstring>

namespace kova {

// Only the first byte is set; the other 63 are zero, so EndUpdate can copy any pad length from 1
// to 64 bytes out of this array.
const unsigned char SHA1Calculator::sPaddings[64] = {0x80};

namespace {

constexpr uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
constexpr uint32_t kSha1K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadBE32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint64_t LoadLE64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8); // the supported targets are little-endian
    return v;
}

// table[0] advances a CRC by one byte; table[k][n] is table[0][n] advanced by k further zero
// bytes, which lets the portable loop fold eight bytes with eight lookups and no carried
// dependency between them.
struct Crc32Tables {
    uint32_t table[8][256];

    Crc32Tables() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[0][n] = c;
        }
        for (int k = 1; k < 8; ++k) {
            for (uint32_t n = 0; n < 256; ++n) {
                const uint32_t prev = table[k - 1][n];
                table[k][n] = (prev >> 8) ^ table[0][prev & 0xFF];
            }
        }
    }
};

// A function-local static, so the tables are built once, on first use, and C++ makes that
// initialization safe across threads.
const Crc32Tables& Tables() {
    static const Crc32Tables tables;
    return tables;
}

void Sha1Transform(uint32_t state[5], const unsigned char* blocks, size_t blockCount) {
    if (hashimpl::HasProcessorSha1())
        hashimpl::Sha1TransformProcessor(state, blocks, blockCount);
    else
        hashimpl::Sha1TransformPortable(state, blocks, blockCount);
}

} // namespace

const uint32_t (&GetCRC32Slice8Table())[8][256] {
    return Tables().table;
}

std::string SHA1Hash::ToString(bool lowerCase) const {
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text(40, '0');
    for (int i = 0; i < 20; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return text;
}

void SHA1Calculator::Reset() {
    std::memcpy(mH, kSha1Init, sizeof mH);
    mByteCount = 0;
}

void SHA1Calculator::Update(const void* data, unsigned long long size) {
    if (data == nullptr || size == 0) return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Bytes already waiting in mBuffer from an earlier call. For example, with 10 waiting and 100
    // new, 54 complete the buffered block, which is hashed, and the remaining 46 are buffered.
    size_t buffered = static_cast<size_t>(mByteCount % 64);
    mByteCount += size;
    if (buffered != 0) {
        const size_t take = size < 64 - buffered ? static_cast<size_t>(size) : 64 - buffered;
        std::memcpy(mBuffer + buffered, p, take);
        p += take;
        size -= take;
        buffered += take;
        if (buffered < 64) return;
        Transform(mBuffer, 64);
    }
    // The number of bytes in whole 64-byte blocks, hashed straight from the caller's memory;
    // Transform does nothing when this is zero.
    const unsigned long long whole = size & ~63ull;
    Transform(p, whole);
    std::memcpy(mBuffer, p + whole, static_cast<size_t>(size - whole));
}

void SHA1Calculator::Transform(const unsigned char* blocks, unsigned long long size) {
    if (size >= 64) Sha1Transform(mH, blocks, static_cast<size_t>(size / 64));
}

// mH is left in its final state and is not reset, so hashing a new message needs Reset first.
const SHA1Hash& SHA1Calculator::EndUpdate() {
    const uint64_t bitCount = mByteCount * 8;
    const size_t buffered = static_cast<size_t>(mByteCount % 64);
    // Pad to 56 mod 64, through a second block when 56 or more bytes are buffered.
    const size_t padLength = buffered < 56 ? 56 - buffered : 120 - buffered;
    // With 10 bytes buffered the pad is 46, the length lands at 56, and one 64-byte block is
    // hashed; with 60 buffered the pad is 60, the length lands at 120, and two blocks are hashed.
    unsigned char tail[128];
    std::memcpy(tail, mBuffer, buffered);
    std::memcpy(tail + buffered, sPaddings, padLength > 64 ? 64 : padLength);
    if (padLength > 64) std::memset(tail + buffered + 64, 0, padLength - 64);
    const size_t lengthAt = buffered + padLength;
    StoreBE32(tail + lengthAt, uint32_t(bitCount >> 32));
    StoreBE32(tail + lengthAt + 4, uint32_t(bitCount));
    Transform(tail, lengthAt + 8);
    for (int i = 0; i < 5; ++i) StoreBE32(mDigest.bytes + 4 * i, mH[i]);
    return mDigest;
}

// Starts from the crc argument, not the stored mCrc, and applies no inversion before or after.
// Null data counts as empty, so the result is crc unchanged.
void CRC32Calculator::Update(const void* data, size_t size, uint32_t crc) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (p == nullptr) size = 0;
    mCrc = hashimpl::HasProcessorCrc32() ? hashimpl::Crc32UpdateProcessor(crc, p, size)
                                         : hashimpl::Crc32UpdatePortable(crc, p, size);
}

namespace hashimpl {

void Sha1TransformPortable(uint32_t state[5], const unsigned char* blocks, size_t blockCount) {
    for (size_t b = 0; b < blockCount; ++b, blocks += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t) w[t] = LoadBE32(blocks + 4 * t);
        // Each of the 64 later schedule words is built from four earlier words, XORed and rotated
        // left by one.
        for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = state[0], bb = state[1], c = state[2], d = state[3], e = state[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f;
            if (t < 20)
                f = (bb & c) | (~bb & d);
            else if (t < 40 || t >= 60)
                f = bb ^ c ^ d;
            else
                f = (bb & c) | (bb & d) | (c & d);
            // The round function and kSha1K entry change every 20 rounds; the five working words
            // then shift along by one, with bb rotated by 30.
            const uint32_t temp = Rotl(a, 5) + f + e + kSha1K[t / 20] + w[t];
            e = d;
            d = c;
            c = Rotl(bb, 30);
            bb = a;
            a = temp;
        }
        state[0] += a;
        state[1] += bb;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

uint32_t Crc32UpdatePortable(uint32_t crc, const unsigned char* data, size_t size) {
    const auto& t = Tables().table;
    // Consumes bytes one at a time until data is 8-byte aligned, so that the main loop reads
    // aligned words.
    while (size > 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0) {
        crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
        --size;
    }
    for (; size >= 8; size -= 8, data += 8) {
        const uint64_t v = LoadLE64(data);
        // The CRC is XORed into the first four bytes. The first byte has seven bytes after it in
        // the word, so it is looked up in t[7], and the last byte in t[0].
        const uint32_t lo = uint32_t(v) ^ crc;
        const uint32_t hi = uint32_t(v >> 32);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
              t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    while (size-- > 0) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool HasProcessorSha1() {
    return (CPUInfoSingleton::Instance().features & CPUInfo::kFeatureSha1) != 0;
}

// The CRC instructions are taken as present when the ArmV81A feature bit is set.
bool HasProcessorCrc32() {
    return (CPUInfoSingleton::Instance().features & CPUInfo::kFeatureArmV81A) != 0;
}

#if !defined(__aarch64__)

// No SHA-1 / CRC-32 instructions on this target: the feature bits are never
// set here, so these only keep the interface whole.
void Sha1TransformProcessor(uint32_t state[5], const unsigned char* blocks, size_t blockCount) {
    Sha1TransformPortable(state, blocks, blockCount);
}

uint32_t Crc32UpdateProcessor(uint32_t crc, const unsigned char* data, size_t size) {
    return Crc32UpdatePortable(crc, data, size);
}

#endif

} // namespace hashimpl
} // namespace kova
