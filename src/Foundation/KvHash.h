#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kova {

// A SHA-1 digest: h0..h4, each stored big-endian (the standard byte order).
struct SHA1Hash {
    uint8_t bytes[20] = {};

    std::string ToString(bool lowerCase) const;
};

// Incremental SHA-1 (FIPS 180-4). Names cached artefacts such as converted
// models, so it must match every other SHA-1 tool bit for bit.
class SHA1Calculator {
public:
    SHA1Calculator() { Reset(); }

    void Reset();
    void Update(const void* data, unsigned long long size);
    // Processes floor(size / 64) whole blocks.
    void Transform(const unsigned char* blocks, unsigned long long size);
    // Pads, processes the last block(s) and returns the digest. Reset before reuse.
    const SHA1Hash& EndUpdate();

private:
    uint32_t mH[5];
    uint64_t mByteCount = 0;
    unsigned char mBuffer[64];
    SHA1Hash mDigest;

    static const unsigned char sPaddings[64];
};

// CRC-32 with the reflected IEEE polynomial 0xEDB88320 (as zlib's crc32), but
// without the initial and final inversion: pass 0xFFFFFFFF and invert the
// result for the standard CRC, or pass a stored register on to continue.
class CRC32Calculator {
public:
    void Update(const void* data, size_t size, uint32_t crc);
    uint32_t Value() const { return mCrc; }

private:
    uint32_t mCrc = 0;
};

// Slice-by-8 tables of the portable CRC-32: table 0 is the byte table of the
// reflected polynomial, table k[n] = (table k-1[n] >> 8) ^ table 0[table k-1[n] & 0xFF].
const uint32_t (&GetCRC32Slice8Table())[8][256];

namespace hashimpl {
// The two implementations behind the calculators, exposed so that tests can
// prove the processor path equal to the portable one. The processor paths
// exist only on aarch64 and need the SHA-1 / CRC-32 instructions.
void Sha1TransformPortable(uint32_t state[5], const unsigned char* blocks, size_t blockCount);
uint32_t Crc32UpdatePortable(uint32_t crc, const unsigned char* data, size_t size);
bool HasProcessorSha1();
bool HasProcessorCrc32();
void Sha1TransformProcessor(uint32_t state[5], const unsigned char* blocks, size_t blockCount);
uint32_t Crc32UpdateProcessor(uint32_t crc, const unsigned char* data, size_t size);
} // namespace hashimpl

} // namespace kova
