// Integer intrinsics whose x86 emulation needed mending or was missing: each
// checked against a naive computation of the Arm definition, on both legs.
#include "KvNeonIntegerExtensions.h"
#include "KvNeonTestLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

namespace kova {
namespace neontest {
namespace kv_neon_integer_test {

// ---- Saturating doubling multiply high -----------------------------------------

template<class T>
T DoublingHigh(T a, T b, bool round) {
    // kBits is the lane width in bits; it sets both where the rounding bit goes and how far the
    // product is shifted to keep its high half.
    constexpr int kBits = int(sizeof(T)) * 8;
    // The doubled product is formed in 128 bits so no width of T can overflow. With round set,
    // 2^(kBits-1) is added first. For int16 INT16_MIN * INT16_MIN this gives 2^31 + 2^15.
    const __int128 product = __int128(2) * a * b + (round ? (__int128(1) << (kBits - 1)) : 0);
    // The right shift of a signed __int128 floors, so a negative product keeps its high half
    // exactly as the instruction takes it.
    const __int128 high = product >> kBits;
    // Only the top can overflow. The most negative doubled product, INT_MIN * INT_MAX, still has a
    // high half inside the range: for int16 it is -2147418112, and -2147418112 >> 16 = -32767.
    // INT_MIN * INT_MIN gives 2^(kBits-1), which is one past the maximum, so it saturates.
    if (high > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    return T(high);
}

// Edge values come first, then values from a fixed-seed generator so any failure repeats. The 11
// fixed values are padded to 40, a multiple of the 4 int32 lanes.
std::vector<int32_t> Edge32() {
    std::vector<int32_t> v = {INT32_MIN, INT32_MIN + 1, -2, -1, 0, 1, 2, INT32_MAX, INT32_MAX - 1, 1 << 30, -(1 << 30)};
    std::mt19937 rng(1);
    while (v.size() % 4 || v.size() < 40) v.push_back(int32_t(rng()));
    return v;
}
// Same as Edge32 but padded to a multiple of the 8 int16 lanes; the 11 fixed values again grow to
// 40.
std::vector<int16_t> Edge16() {
    std::vector<int16_t> v = {INT16_MIN, INT16_MIN + 1, -2, -1, 0, 1, 2, INT16_MAX, INT16_MAX - 1, 1 << 14, -(1 << 14)};
    std::mt19937 rng(2);
    while (v.size() % 8 || v.size() < 40) v.push_back(int16_t(rng()));
    return v;
}

// Each case is the one input pair whose doubled product's high half overflows, for every
// instruction form. vdup fills every lane with the same value, so any lane index can be read.
TEST(KvNeonDoublingHigh, MinTimesMinSaturates) {
    // INT32_MIN * INT32_MIN * 2 is 2^63, so the high word would be 2^31, one past INT32_MAX.
    EXPECT_EQ(INT32_MAX, Lanes(vqrdmulhq_s32(vdupq_n_s32(INT32_MIN), vdupq_n_s32(INT32_MIN)))[0]);
    // Rounding lifts (-32767 * -32768 * 2 + 2^15) >> 16 to 32768: saturates too.
    EXPECT_EQ(INT16_MAX, Lanes(vqrdmulhq_s16(vdupq_n_s16(INT16_MIN + 1), vdupq_n_s16(INT16_MIN)))[2]);
    EXPECT_EQ(INT16_MAX, Lanes(vqdmulhq_s16(vdupq_n_s16(INT16_MIN), vdupq_n_s16(INT16_MIN)))[1]);
    EXPECT_EQ(INT32_MAX, Lanes(vqdmulhq_s32(vdupq_n_s32(INT32_MIN), vdupq_n_s32(INT32_MIN)))[3]);
    EXPECT_EQ(INT16_MAX, Lanes(vqrdmulhq_s16(vdupq_n_s16(INT16_MIN), vdupq_n_s16(INT16_MIN)))[7]);
    EXPECT_EQ(INT32_MAX, vqrdmulhs_s32(INT32_MIN, INT32_MIN));
    EXPECT_EQ(INT16_MAX, vqrdmulhh_s16(INT16_MIN, INT16_MIN));
    EXPECT_EQ(INT32_MAX, vqdmulhs_s32(INT32_MIN, INT32_MIN));
}

// The outer loop walks the values four lanes at a time. The inner loop slides b by one element, so
// lane k of a meets values[j + k] for each start j.
TEST(KvNeonDoublingHigh, Int32FormsMatchDefinition) {
    const std::vector<int32_t> values = Edge32();
    for (size_t i = 0; i < values.size(); i += 4) {
        const int32x4_t a = vld1q_s32(&values[i]);
        const int32x2_t a2 = vld1_s32(&values[i]);
        for (size_t j = 0; j + 4 <= values.size(); ++j) { // every x meets every y
            const int32x4_t b = vld1q_s32(&values[j]);
            const int32x2_t b2 = vld1_s32(&values[j]);
            const auto rq = Lanes(vqrdmulhq_s32(a, b)), dq = Lanes(vqdmulhq_s32(a, b));
            const auto rd = Lanes(vqrdmulh_s32(a2, b2)), dd = Lanes(vqdmulh_s32(a2, b2));
            // The _n forms multiply every lane by the scalar values[j], so their expectation uses
            // values[j] for all k.
            const auto rn = Lanes(vqrdmulhq_n_s32(a, values[j])), dn = Lanes(vqdmulhq_n_s32(a, values[j]));
            const auto rdn = Lanes(vqrdmulh_n_s32(a2, values[j])), ddn = Lanes(vqdmulh_n_s32(a2, values[j]));
            // A lane form broadcasts lane L of b, and vld1 loaded that lane from values[j + L].
            // Here lane 1 of b and of b2 both come from values[j + 1].
            const auto rl = Lanes(vqrdmulhq_laneq_s32(a, b, 1)), rl2 = Lanes(vqrdmulhq_lane_s32(a, b2, 1));
            // laneq lane 2 reads values[j + 2]; lane 0 of b2 reads values[j].
            const auto dl = Lanes(vqdmulhq_laneq_s32(a, b, 2)), dl2 = Lanes(vqdmulhq_lane_s32(a, b2, 0));
            // Lane 0 of b2 is values[j], and laneq lane 3 of the 128-bit b is values[j + 3].
            const auto rdl = Lanes(vqrdmulh_lane_s32(a2, b2, 0)), rdlq = Lanes(vqrdmulh_laneq_s32(a2, b, 3));
            const auto ddl = Lanes(vqdmulh_lane_s32(a2, b2, 1));
            for (int k = 0; k < 4; ++k) {
                const int32_t x = values[i + k], y = values[j + k];
                SCOPED_TRACE(::testing::Message() << x << " * " << y);
                EXPECT_EQ(DoublingHigh(x, y, true), rq[k]);
                EXPECT_EQ(DoublingHigh(x, y, false), dq[k]);
                EXPECT_EQ(DoublingHigh(x, y, true), vqrdmulhs_s32(x, y));
                EXPECT_EQ(DoublingHigh(x, y, false), vqdmulhs_s32(x, y));
                EXPECT_EQ(DoublingHigh(x, values[j], true), rn[k]);
                EXPECT_EQ(DoublingHigh(x, values[j], false), dn[k]);
                EXPECT_EQ(DoublingHigh(x, values[j + 1], true), rl[k]);
                EXPECT_EQ(DoublingHigh(x, values[j + 1], true), rl2[k]);
                EXPECT_EQ(DoublingHigh(x, values[j + 2], false), dl[k]);
                EXPECT_EQ(DoublingHigh(x, values[j], false), dl2[k]);
                // The 64-bit int32 forms have only two lanes, so only k 0 and 1 are checked for
                // them.
                if (k < 2) {
                    EXPECT_EQ(DoublingHigh(x, y, true), rd[k]);
                    EXPECT_EQ(DoublingHigh(x, y, false), dd[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j], true), rdn[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j], false), ddn[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j], true), rdl[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j + 3], true), rdlq[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j + 1], false), ddl[k]);
                }
            }
        }
    }
}

// This is the int16 version of the walk above: the outer loop moves eight lanes at a time and b
// slides by one element.
TEST(KvNeonDoublingHigh, Int16FormsMatchDefinition) {
    const std::vector<int16_t> values = Edge16();
    for (size_t i = 0; i < values.size(); i += 8) {
        const int16x8_t a = vld1q_s16(&values[i]);
        const int16x4_t a4 = vld1_s16(&values[i]);
        for (size_t j = 0; j + 8 <= values.size(); ++j) { // every x meets every y
            const int16x8_t b = vld1q_s16(&values[j]);
            const int16x4_t b4 = vld1_s16(&values[j]);
            const auto rq = Lanes(vqrdmulhq_s16(a, b)), dq = Lanes(vqdmulhq_s16(a, b));
            const auto rd = Lanes(vqrdmulh_s16(a4, b4)), dd = Lanes(vqdmulh_s16(a4, b4));
            const auto rn = Lanes(vqrdmulhq_n_s16(a, values[j])), dn = Lanes(vqdmulhq_n_s16(a, values[j]));
            const auto rdn = Lanes(vqrdmulh_n_s16(a4, values[j])), ddn = Lanes(vqdmulh_n_s16(a4, values[j]));
            // laneq lane 5 broadcasts values[j + 5]; lane 3 of the 64-bit b4 broadcasts values[j +
            // 3].
            const auto rl = Lanes(vqrdmulhq_laneq_s16(a, b, 5)), rl4 = Lanes(vqrdmulhq_lane_s16(a, b4, 3));
            // Lane 2 of b4 is values[j + 2]; laneq lane 7 of b is values[j + 7].
            const auto rdl = Lanes(vqrdmulh_lane_s16(a4, b4, 2)), rdlq = Lanes(vqrdmulh_laneq_s16(a4, b, 7));
            for (int k = 0; k < 8; ++k) {
                const int16_t x = values[i + k], y = values[j + k];
                SCOPED_TRACE(::testing::Message() << x << " * " << y);
                EXPECT_EQ(DoublingHigh(x, y, true), rq[k]);
                EXPECT_EQ(DoublingHigh(x, y, false), dq[k]);
                EXPECT_EQ(DoublingHigh(x, y, true), vqrdmulhh_s16(x, y));
                EXPECT_EQ(DoublingHigh(x, values[j], true), rn[k]);
                EXPECT_EQ(DoublingHigh(x, values[j], false), dn[k]);
                EXPECT_EQ(DoublingHigh(x, values[j + 5], true), rl[k]);
                EXPECT_EQ(DoublingHigh(x, values[j + 3], true), rl4[k]);
                // The 64-bit int16 forms have four lanes.
                if (k < 4) {
                    EXPECT_EQ(DoublingHigh(x, y, true), rd[k]);
                    EXPECT_EQ(DoublingHigh(x, y, false), dd[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j], true), rdn[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j], false), ddn[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j + 2], true), rdl[k]);
                    EXPECT_EQ(DoublingHigh(x, values[j + 7], true), rdlq[k]);
                }
            }
        }
    }
}

// ---- Rounding shifts by a signed register amount ------------------------------------

// SRSHL / SQRSHL: the shift is the signed low byte; right shifts round to
// nearest (ties up) on the infinitely wide value.
int32_t RoundingShift32(int32_t a, int32_t shiftRegister, bool saturate) {
    // Casting the low byte through int8_t makes 0xFF mean -1 and 0x80 mean -128. The register's
    // upper bits are ignored.
    const int shift = int8_t(shiftRegister & 0xFF);
    if (shift >= 0) {
        // The plain left shift goes through uint32_t so it wraps without signed overflow. A shift
        // of 32 or more clears the lane.
        if (!saturate) return shift >= 32 ? 0 : int32_t(uint32_t(a) << shift);
        // Zero never saturates, whatever the shift amount.
        if (a == 0) return 0;
        // Any nonzero value shifted by the lane width or more saturates toward its own sign.
        if (shift >= 32) return a > 0 ? INT32_MAX : INT32_MIN;
        // Here the shift is at most 31, so |a| * 2^31 is at most 2^62 and fits in int64_t.
        const int64_t wide = int64_t(a) * (int64_t(1) << shift);
        return wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : int32_t(wide);
    }
    // Right shifts only shrink the magnitude, so this branch never needs to saturate and ignores
    // the saturate flag.
    const int n = -shift;
    // For n of 32 or more, a + 2^(n-1) already lies in [0, 2^n), so the result is 0 anyway. The n
    // > 40 cut-off keeps 1 << (n - 1) inside int64_t for shifts down to -128.
    if (n > 40) return 0;
    // Adding half of the divisor before the flooring shift rounds ties up. For example (INT32_MAX
    // + 2^0) >> 1 = 2^30, which is exactly what the next test expects.
    return int32_t((int64_t(a) + (int64_t(1) << (n - 1))) >> n);
}
// This is the non-saturating 64-bit counterpart, done in __int128 so the rounding add cannot
// overflow.
int64_t RoundingShift64(int64_t a, int64_t shiftRegister) {
    const int shift = int8_t(shiftRegister & 0xFF);
    if (shift >= 64) return 0;
    // The left shift runs through uint64_t so it wraps instead of overflowing a signed type.
    if (shift >= 0) return int64_t(uint64_t(a) << shift);
    const int n = -shift;
    // Every n of 64 or more yields 0. The cut-off at 80 only keeps 1 << (n - 1) inside __int128.
    if (n > 80) return 0;
    return int64_t((__int128(a) + (__int128(1) << (n - 1))) >> n);
}

TEST(KvNeonShift, RoundingShiftNearInt32MaxDoesNotOverflow) {
    // (INT32_MAX + 1) >> 1 must not wrap to a negative number.
    EXPECT_EQ(1 << 30, Lanes(vrshlq_s32(vdupq_n_s32(INT32_MAX), vdupq_n_s32(-1)))[0]);
    // (2^31 - 1 + 2^30) >> 31 = (3 * 2^30 - 1) >> 31 = 1.
    EXPECT_EQ(1, Lanes(vrshlq_s32(vdupq_n_s32(INT32_MAX), vdupq_n_s32(-31)))[1]);
    // (2^31 - 1 + 2^31) >> 32 = (2^32 - 1) >> 32 = 0.
    EXPECT_EQ(0, Lanes(vrshlq_s32(vdupq_n_s32(INT32_MAX), vdupq_n_s32(-32)))[2]);
    EXPECT_EQ(1 << 30, Lanes(vrshl_s32(vdup_n_s32(INT32_MAX), vdup_n_s32(-1)))[0]);
    // The same rounding on 64 bits: (INT64_MAX + 1) >> 1 = 2^62.
    EXPECT_EQ(INT64_C(1) << 62, Lanes(vrshlq_s64(vdupq_n_s64(INT64_MAX), vdupq_n_s64(-1)))[0]);
    // The saturating form doubles INT32_MAX, and the result clamps at INT32_MAX.
    EXPECT_EQ(INT32_MAX, Lanes(vqrshlq_s32(vdupq_n_s32(INT32_MAX), vdupq_n_s32(1)))[3]);
}

TEST(KvNeonShift, RoundingShiftsMatchDefinition) {
    std::vector<int32_t> values = Edge32();
    // These extra values sit just below the rounding and saturation boundaries. Edge32's 40 values
    // plus these 5 make 45, and three 7s then pad the list to 48.
    for (int32_t v : {INT32_MAX - 2, INT32_MAX - 3, (1 << 30) - 1, -(1 << 30) - 1, 0x40000000 | 0x3FFF})
        values.push_back(v);
    while (values.size() % 4) values.push_back(7);
    std::vector<int32_t> shifts;
    // Every signed low-byte shift amount is tried, from -128 to 127.
    for (int s = -128; s < 128; ++s) shifts.push_back(s);
    shifts.push_back(0x7F00 | 0xFF); // only the low byte counts: -1
    shifts.push_back(0x0100 | 0x02); // +2
    // The upper bits are set, but the low byte is 0x1F, a left shift of 31.
    shifts.push_back(int32_t(0x80000000u) | 0x1F);
    // The low byte 0xE1 is 225, which becomes -31 as a signed byte, a right shift of 31.
    shifts.push_back(0x12345600 | 0xE1);
    for (size_t i = 0; i < values.size(); i += 4) {
        const int32x4_t a = vld1q_s32(&values[i]);
        for (int32_t shift : shifts) {
            const auto r = Lanes(vrshlq_s32(a, vdupq_n_s32(shift)));
            const auto q = Lanes(vqrshlq_s32(a, vdupq_n_s32(shift)));
            // r2 uses the low half, lanes 0 and 1 of a. q2 uses the high half, so its expectations
            // read values[i + 2 + k].
            const auto r2 = Lanes(vrshl_s32(vget_low_s32(a), vdup_n_s32(shift)));
            const auto q2 = Lanes(vqrshl_s32(vget_high_s32(a), vdup_n_s32(shift)));
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(::testing::Message() << values[i + k] << " shift " << shift);
                EXPECT_EQ(RoundingShift32(values[i + k], shift, false), r[k]);
                EXPECT_EQ(RoundingShift32(values[i + k], shift, true), q[k]);
            }
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(RoundingShift32(values[i + k], shift, false), r2[k]);
                EXPECT_EQ(RoundingShift32(values[i + 2 + k], shift, true), q2[k]);
            }
        }
    }
    const int64_t wide[] = {INT64_MAX, INT64_MIN, -1, 1, INT64_MAX - 1, 0x123456789ABCDEF};
    for (int64_t v : wide) {
        // 0x1FF has low byte 0xFF, a shift of -1. -128 and 127 are the signed-byte extremes, and
        // 127 clears the lane.
        for (int64_t shift : {-1, -2, -63, -64, -65, -128, 0, 1, 63, 64, 127, 0x1FF}) {
            SCOPED_TRACE(::testing::Message() << v << " shift " << shift);
            // Lane 1 of the 128-bit form is checked; vget_lane reads the single lane of the 64-bit
            // form.
            EXPECT_EQ(RoundingShift64(v, shift), Lanes(vrshlq_s64(vdupq_n_s64(v), vdupq_n_s64(shift)))[1]);
            EXPECT_EQ(RoundingShift64(v, shift), vget_lane_s64(vrshl_s64(vdup_n_s64(v), vdup_n_s64(shift)), 0));
        }
    }
}

// Every shift-by-register form: SSHL, SRSHL, SQSHL, UQSHL, URSHL. The
// reference works on the value widened to 128 bits (shift amounts past 64
// behave as past the lane width).
template<class T>
T ShiftReference(T a, int64_t shiftRegister, bool round, bool saturate) {
    // kBits is the lane width; it decides below when a non-saturating left shift clears the lane.
    constexpr int kBits = int(sizeof(T)) * 8;
    // Only the signed low byte of the shift lane counts, as in RoundingShift32.
    const int shift = int8_t(shiftRegister & 0xFF);
    // All arithmetic runs on 128-bit copies, so neither a left shift of up to 63 nor the bounds
    // plus or minus one can overflow.
    const __int128 value = a, lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    __int128 r;
    if (shift >= 0) {
        if (shift >= 64)
            r = value == 0 ? 0 : (value < 0 ? lo - 1 : hi + 1); // only its side of the range matters
        else
            r = value * (__int128(1) << shift);
    } else {
        // n is capped at 100 so the 128-bit shift stays defined. Every n of 64 or more already
        // gives 0, or -1 for a negative value without rounding.
        const int n = std::min(-shift, 100);
        // Without rounding the shift floors, so -1 shifted right stays -1.
        r = round ? (value + (__int128(1) << (n - 1))) >> n : value >> n;
    }
    // The saturating forms clamp the wide result into T's range; an unsigned T has lo 0.
    if (saturate) return T(r < lo ? lo : r > hi ? hi : r);
    // A non-saturating left shift by the lane width or more clears the lane. Right shifts have a
    // negative shift and never reach this case.
    if (shift >= kBits) return 0;
    using Unsigned = typename std::make_unsigned<T>::type;
    // The result is masked to the lane width and reinterpreted. For example, int8 3 << 7 = 384,
    // masked to 0x80, gives -128.
    return T(Unsigned(r & __int128(Unsigned(-1)))); // wraps as the register does
}

template<class T>
std::vector<T> ShiftValues() {
    // These are 10 fixed extremes and small values. With the 22 random ones there are 32 in all.
    std::vector<T> v = {std::numeric_limits<T>::min(), T(std::numeric_limits<T>::min() + 1), T(-1), T(0),   T(1), T(3),
                        std::numeric_limits<T>::max(), T(std::numeric_limits<T>::max() - 1), T(-3), T(0x55)};
    // Seeding with sizeof(T) gives each lane width its own repeatable set.
    std::mt19937_64 rng(sizeof(T));
    // Shifting a 64-bit draw right by a random amount spreads the magnitudes before the value is
    // truncated to T.
    for (int i = 0; i < 22; ++i) v.push_back(T(rng() >> (rng() % 64)));
    return v; // a multiple of 16 lanes
}

// Runs a 128-bit and a 64-bit intrinsic of lane type T over every value and
// shift pair and checks each lane against the reference.
template<class T, class ShiftLane, class Q, class D>
void CheckShiftForms(const char* name, Q quad, D doubleword, bool round, bool saturate) {
    // kLanes is the 128-bit lane count; the 64-bit form has half as many.
    constexpr size_t kLanes = 16 / sizeof(T);
    const std::vector<T> values = ShiftValues<T>();
    std::vector<int64_t> shifts;
    // The range runs a little past the signed-byte limits. The shift passes through ShiftLane, so
    // for example -130 becomes 126 in an int8 lane, and the reference reads back that same stored
    // lane.
    for (int s = -130; s <= 130; ++s) shifts.push_back(s);
    shifts.push_back(0x7F00 | 0xFF);
    // The upper bits are set, but the low byte is 3.
    shifts.push_back(0x0100 | 0x03);
    for (int64_t shift : shifts) {
        ShiftLane shiftLanes[kLanes];
        // Every lane gets the same shift, so the expectation only varies with the value.
        for (size_t k = 0; k < kLanes; ++k) shiftLanes[k] = ShiftLane(shift);
        // The values are taken in whole 128-bit blocks; for int8 that is two blocks of 16.
        for (size_t i = 0; i + kLanes <= values.size(); i += kLanes) {
            const auto q = quad(&values[i], shiftLanes);
            // The doubleword form reads only the first kLanes / 2 values of the block, so only
            // those lanes of d are compared.
            const auto d = doubleword(&values[i], shiftLanes);
            for (size_t k = 0; k < kLanes; ++k) {
                const T expected = ShiftReference<T>(values[i + k], int64_t(shiftLanes[k]), round, saturate);
                if (q[k] != expected || (k < kLanes / 2 && d[k] != expected)) {
                    ADD_FAILURE() << name << ": " << int64_t(values[i + k]) << " shifted by " << int64_t(shiftLanes[k])
                                  << " gives " << int64_t(q[k]) << " / " << int64_t(d[k]) << ", expected "
                                  << int64_t(expected);
                    // The check stops at the first mismatch, so a broken form reports one message
                    // instead of one for every value and shift.
                    return;
                }
            }
        }
    }
}

// The macro wraps the 128-bit and 64-bit intrinsics in lambdas over lane pointers. VectorOf builds
// the vectors and LanesAs reads the result back. #q names the form in failure messages.
#define KOVA_SHIFT_FORMS(T, ShiftLane, q, d, VQ, VSQ, VD, VSD, round, saturate)                                        \
    CheckShiftForms<T, ShiftLane>(                                                                                     \
        #q, [](const T* a, const ShiftLane* s) { return LanesAs<T>(q(VectorOf<VQ>(a), VectorOf<VSQ>(s))); },           \
        [](const T* a, const ShiftLane* s) { return LanesAs<T>(d(VectorOf<VD>(a), VectorOf<VSD>(s))); }, round,        \
        saturate)

// The shift lanes are always signed, even for unsigned data, because a negative amount means a
// right shift.
TEST(KvNeonShift, ShiftByRegisterFamilyMatchesDefinition) {
    KOVA_SHIFT_FORMS(int8_t, int8_t, vshlq_s8, vshl_s8, int8x16_t, int8x16_t, int8x8_t, int8x8_t, false, false);
    KOVA_SHIFT_FORMS(int16_t, int16_t, vshlq_s16, vshl_s16, int16x8_t, int16x8_t, int16x4_t, int16x4_t, false, false);
    KOVA_SHIFT_FORMS(int32_t, int32_t, vshlq_s32, vshl_s32, int32x4_t, int32x4_t, int32x2_t, int32x2_t, false, false);
    KOVA_SHIFT_FORMS(int8_t, int8_t, vrshlq_s8, vrshl_s8, int8x16_t, int8x16_t, int8x8_t, int8x8_t, true, false);
    KOVA_SHIFT_FORMS(int16_t, int16_t, vrshlq_s16, vrshl_s16, int16x8_t, int16x8_t, int16x4_t, int16x4_t, true, false);
    KOVA_SHIFT_FORMS(int32_t, int32_t, vrshlq_s32, vrshl_s32, int32x4_t, int32x4_t, int32x2_t, int32x2_t, true, false);
    KOVA_SHIFT_FORMS(int64_t, int64_t, vrshlq_s64, vrshl_s64, int64x2_t, int64x2_t, int64x1_t, int64x1_t, true, false);
    KOVA_SHIFT_FORMS(int8_t, int8_t, vqshlq_s8, vqshl_s8, int8x16_t, int8x16_t, int8x8_t, int8x8_t, false, true);
    KOVA_SHIFT_FORMS(int16_t, int16_t, vqshlq_s16, vqshl_s16, int16x8_t, int16x8_t, int16x4_t, int16x4_t, false, true);
    KOVA_SHIFT_FORMS(int32_t, int32_t, vqshlq_s32, vqshl_s32, int32x4_t, int32x4_t, int32x2_t, int32x2_t, false, true);
    KOVA_SHIFT_FORMS(int64_t, int64_t, vqshlq_s64, vqshl_s64, int64x2_t, int64x2_t, int64x1_t, int64x1_t, false, true);
    KOVA_SHIFT_FORMS(int32_t, int32_t, vqrshlq_s32, vqrshl_s32, int32x4_t, int32x4_t, int32x2_t, int32x2_t, true, true);
    KOVA_SHIFT_FORMS(uint8_t, int8_t, vqshlq_u8, vqshl_u8, uint8x16_t, int8x16_t, uint8x8_t, int8x8_t, false, true);
    KOVA_SHIFT_FORMS(uint16_t, int16_t, vqshlq_u16, vqshl_u16, uint16x8_t, int16x8_t, uint16x4_t, int16x4_t, false,
                     true);
    KOVA_SHIFT_FORMS(uint32_t, int32_t, vqshlq_u32, vqshl_u32, uint32x4_t, int32x4_t, uint32x2_t, int32x2_t, false,
                     true);
    KOVA_SHIFT_FORMS(uint64_t, int64_t, vqshlq_u64, vqshl_u64, uint64x2_t, int64x2_t, uint64x1_t, int64x1_t, false,
                     true);
    KOVA_SHIFT_FORMS(uint32_t, int32_t, vrshlq_u32, vrshl_u32, uint32x4_t, int32x4_t, uint32x2_t, int32x2_t, true,
                     false);
    KOVA_SHIFT_FORMS(uint64_t, int64_t, vrshlq_u64, vrshl_u64, uint64x2_t, int64x2_t, uint64x1_t, int64x1_t, true,
                     false);
}
#undef KOVA_SHIFT_FORMS

// The expectations multiply rather than shift, so negative inputs need no left shift of a negative
// number.
TEST(KvNeonShift, WideningShiftOfNegativeValues) {
    const int8_t bytes[8] = {-128, -1, -77, 0, 1, 127, -2, 64};
    const auto wide = Lanes(vshll_n_s8(vld1_s8(bytes), 3));
    // vmovl_s8 widens the bytes to int16. The high variant then takes lanes 4 to 7 and shifts them
    // by 16, the full source width.
    const auto high = LanesAs<int32_t>(vshll_high_n_s16(vmovl_s8(vld1_s8(bytes)), 16));
    // The low four int16 lanes are shifted by 15, one below the width, so bytes[i] * 32768 is
    // expected.
    const auto words = LanesAs<int32_t>(vshll_n_s16(vget_low_s16(vmovl_s8(vld1_s8(bytes))), 15));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i] * 8, wide[i]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bytes[i] * 32768, words[i]);
        EXPECT_EQ(bytes[4 + i] * 65536, high[i]);
    }
    const int32_t ints[2] = {INT32_MIN, -5};
    // A shift of 32 is the full int32 width, so INT32_MIN must land at -2^63 without wrapping.
    const auto longs = Lanes(vshll_n_s32(vld1_s32(ints), 32));
    EXPECT_EQ(int64_t(INT32_MIN) * (int64_t(1) << 32), longs[0]);
    EXPECT_EQ(int64_t(-5) * (int64_t(1) << 32), longs[1]);
}

// vqdmull forms 2*a*b in double width. Only INT_MIN * INT_MIN overflows there, because it gives
// exactly 2^63, or 2^31 for 16 bits.
TEST(KvNeonWidening, DoublingMultiplyLongSaturates) {
    const int32_t a32[4] = {INT32_MIN, INT32_MIN, -3, INT32_MAX}, b32[4] = {INT32_MIN, INT32_MAX, 5, INT32_MAX};
    const auto low = Lanes(vqdmull_s32(vld1_s32(a32), vld1_s32(b32)));
    // The high variant uses lanes 2 and 3, so -3 * 5 * 2 = -30 and 2 * INT32_MAX^2 are expected.
    const auto high = Lanes(vqdmull_high_s32(vld1q_s32(a32), vld1q_s32(b32)));
    EXPECT_EQ(INT64_MAX, low[0]);
    EXPECT_EQ(2 * int64_t(INT32_MIN) * INT32_MAX, low[1]);
    EXPECT_EQ(-30, high[0]);
    EXPECT_EQ(2 * int64_t(INT32_MAX) * INT32_MAX, high[1]);
    const int16_t a16[4] = {INT16_MIN, INT16_MIN, -3, INT16_MAX}, b16[4] = {INT16_MIN, INT16_MAX, 5, -7};
    const auto r16 = Lanes(vqdmull_s16(vld1_s16(a16), vld1_s16(b16)));
    EXPECT_EQ(INT32_MAX, r16[0]);
    EXPECT_EQ(2 * INT16_MIN * INT16_MAX, r16[1]);
    EXPECT_EQ(-30, r16[2]);
    // Lane 3 is 2 * INT16_MAX * -7.
    EXPECT_EQ(-14 * INT16_MAX, r16[3]);
}

TEST(KvNeonWidening, Int32MultipliesAndSumsWrap) {
    // Arm arithmetic wraps modulo 2^32; the host emulation must too, without
    // signed overflow of its own.
    const int32_t a[4] = {INT32_MAX, INT32_MIN, 123456789, -987654321}, b[4] = {3, -1, 1000, 77777};
    const int32x4_t va = vld1q_s32(a), vb = vld1q_s32(b);
    const auto product = Lanes(vmulq_s32(va, vb)), accumulate = Lanes(vmlaq_s32(va, va, vb));
    const auto subtract = Lanes(vmlsq_s32(va, va, vb)), byScalar = Lanes(vmulq_n_s32(va, -7));
    // laneq lane 3 multiplies every lane by b[3].
    const auto byLane = Lanes(vmlaq_laneq_s32(va, va, vb, 3));
    // The high halves hold a[2], a[3] and b[2], b[3], which gives the expectations below with
    // index 2 + i.
    const auto narrow = Lanes(vmul_s32(vget_high_s32(va), vget_high_s32(vb)));
    const auto narrowAccumulate = Lanes(vmla_s32(vget_low_s32(va), vget_low_s32(va), vget_low_s32(vb)));
    const auto narrowSubtract = Lanes(vmls_s32(vget_low_s32(va), vget_low_s32(va), vget_low_s32(vb)));
    // The exact value is computed in int64 and then truncated through unsigned types, which gives
    // the mod 2^32 result without signed overflow. Every product and sum here fits in int64.
    auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wrap(int64_t(a[i]) * b[i]), product[i]);
        EXPECT_EQ(wrap(a[i] + int64_t(a[i]) * b[i]), accumulate[i]);
        EXPECT_EQ(wrap(a[i] - int64_t(a[i]) * b[i]), subtract[i]);
        EXPECT_EQ(wrap(int64_t(a[i]) * -7), byScalar[i]);
        EXPECT_EQ(wrap(a[i] + int64_t(a[i]) * b[3]), byLane[i]);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(wrap(int64_t(a[2 + i]) * b[2 + i]), narrow[i]);
        EXPECT_EQ(wrap(a[i] + int64_t(a[i]) * b[i]), narrowAccumulate[i]);
        EXPECT_EQ(wrap(a[i] - int64_t(a[i]) * b[i]), narrowSubtract[i]);
    }
    const int32_t big[4] = {INT32_MAX, INT32_MAX, 5, INT32_MIN};
    // The horizontal sum wraps: 2 * INT32_MAX + 5 + INT32_MIN reduced mod 2^32.
    EXPECT_EQ(wrap(int64_t(INT32_MAX) * 2 + 5 + INT32_MIN), vaddvq_s32(vld1q_s32(big)));
    // The 64-bit form adds only the first two lanes.
    EXPECT_EQ(wrap(int64_t(INT32_MAX) * 2), vaddv_s32(vld1_s32(big)));
    const int64_t huge[2] = {INT64_MAX, 2};
    // INT64_MAX + 2 wraps to INT64_MIN + 1.
    EXPECT_EQ(INT64_MIN + 1, vaddvq_s64(vld1q_s64(huge)));
}

// ---- Dot products and int8 matrix multiply ----------------------------------------

struct DotData {
    // These are the signed operand bytes; lane i of a dot product uses bytes 4i to 4i+3.
    int8_t a[16], b[16];
    // These are the unsigned operand bytes for the unsigned and mixed-sign forms.
    uint8_t ua[16], ub[16];
    // There is one accumulator per int32 result lane.
    int32_t acc[4];
};

std::vector<DotData> MakeDotData() {
    std::vector<DotData> data;
    std::mt19937 rng(9);
    // Cases 0 and 1 hold the extremes, and the other 198 are random from a fixed seed.
    for (int n = 0; n < 200; ++n) {
        DotData d;
        for (int i = 0; i < 16; ++i) {
            // The first cases use the extremes: -128 * -128 sums must not saturate.
            d.a[i] = n == 0 ? -128 : n == 1 ? 127 : int8_t(rng());
            // Case 1 pairs 127 with -128, giving the most negative group sum, 4 * 127 * -128 =
            // -65024.
            d.b[i] = n == 0 ? -128 : n == 1 ? -128 : int8_t(rng());
            // Case 0 uses 255 for both unsigned inputs, a group sum of 4 * 255 * 255 = 260100. In
            // uint32 this still stays below 2^32 on top of the accumulators.
            d.ua[i] = n == 0 ? 255 : uint8_t(rng());
            d.ub[i] = n == 0 ? 255 : uint8_t(rng());
        }
        // Accumulators close to INT32_MAX, with room for the largest positive sums.
        for (int i = 0; i < 4; ++i)
            d.acc[i] = n < 2 ? INT32_MAX - 140000 * (i + 1) : int32_t(rng() % 2000000) - 1000000;
        data.push_back(d);
    }
    return data;
}

template<class A, class B>
int32_t Dot4(const A* a, const B* b) {
    int32_t sum = 0;
    // Each product is widened to int32 first. Four 8-bit products sum to at most 260100, so
    // nothing overflows.
    for (int k = 0; k < 4; ++k) sum += int32_t(a[k]) * int32_t(b[k]);
    return sum;
}

void CheckDotProducts(const DotData& d) {
    const int32x4_t acc = vld1q_s32(d.acc);
    // Result lane i adds the four products of bytes 4i..4i+3 to acc[i].
    const auto s = Lanes(integer::Dot(acc, vld1q_s8(d.a), vld1q_s8(d.b)));
    // The 64-bit form uses the first eight bytes and accumulator lanes 0 and 1.
    const auto s2 = Lanes(integer::Dot(vget_low_s32(acc), vld1_s8(d.a), vld1_s8(d.b)));
    // The accumulator is reinterpreted as unsigned, so negative accumulators become large uint32
    // values.
    const auto u = Lanes(integer::Dot(vreinterpretq_u32_s32(acc), vld1q_u8(d.ua), vld1q_u8(d.ub)));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.acc[i] + Dot4(d.a + 4 * i, d.b + 4 * i), s[i]);
        // The comparison is done in uint32, where adding to a reinterpreted negative accumulator
        // wraps as the register does.
        EXPECT_EQ(uint32_t(d.acc[i]) + uint32_t(Dot4(d.ua + 4 * i, d.ub + 4 * i)), u[i]);
        if (i < 2) {
            EXPECT_EQ(d.acc[i] + Dot4(d.a + 4 * i, d.b + 4 * i), s2[i]);
        }
    }
    for (int lane = 0; lane < 4; ++lane) {
        // The laneq form uses the same b group for every result lane: bytes 4*lane to 4*lane+3.
        const auto lq = Lanes(integer::DotLaneq(acc, vld1q_s8(d.a), vld1q_s8(d.b), lane));
        // A 64-bit b has only groups 0 and 1, so the lane is taken mod 2 as the header requires.
        const auto ld = Lanes(integer::DotLane(acc, vld1q_s8(d.a), vld1_s8(d.b), lane % 2));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.acc[i] + Dot4(d.a + 4 * i, d.b + 4 * lane), lq[i]) << "lane " << lane;
            EXPECT_EQ(d.acc[i] + Dot4(d.a + 4 * i, d.b + 4 * (lane % 2)), ld[i]) << "lane " << lane;
        }
    }
}

TEST(KvNeonDot, DotProductsMatchNaiveLoop) {
    // The integer:: functions run extension instructions, so they are called only after this skip.
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureDotProd);
    for (const DotData& d : MakeDotData()) CheckDotProducts(d);
}

TEST(KvNeonDot, MixedSignDotAndMatrixMultiplyMatchNaiveLoop) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureI8MM);
    for (const DotData& d : MakeDotData()) {
        const int32x4_t acc = vld1q_s32(d.acc);
        // The mixed-sign form multiplies unsigned bytes of ua by signed bytes of b.
        const auto us = Lanes(integer::MixedSignDot(acc, vld1q_u8(d.ua), vld1q_s8(d.b)));
        // Lane 3 selects b bytes 12 to 15 for every result lane.
        const auto usl = Lanes(integer::MixedSignDotLane3(acc, vld1q_u8(d.ua), vld1q_s8(d.b)));
        const auto mm = Lanes(integer::MatMul(acc, vld1q_s8(d.a), vld1q_s8(d.b)));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.acc[i] + Dot4(d.ua + 4 * i, d.b + 4 * i), us[i]);
            EXPECT_EQ(d.acc[i] + Dot4(d.ua + 4 * i, d.b + 12), usl[i]);
            // 2x8 rows of a times the transpose of 2x8 rows of b, into a row-major 2x2.
            const int row = i / 2, column = i % 2;
            int32_t sum = d.acc[i];
            // Result i = acc[i] + the sum over k of a[8*row+k] * b[8*column+k].
            for (int k = 0; k < 8; ++k) sum += int32_t(d.a[8 * row + k]) * d.b[8 * column + k];
            EXPECT_EQ(sum, mm[i]);
        }
    }
}

// ---- Widening accumulates and multi-register stores ---------------------------------

TEST(KvNeonWidening, AbsoluteDifferenceAndHighLaneAccumulate) {
    for (const DotData& d : MakeDotData()) {
        int16_t base[8];
        // Taking the accumulators mod 30000 keeps each base inside int16 with room for the added
        // absolute differences of at most 255.
        for (int i = 0; i < 8; ++i) base[i] = int16_t(d.acc[i % 4] % 30000);
        const auto abs8 = Lanes(vabal_s8(vld1q_s16(base), vld1_s8(d.a), vld1_s8(d.b)));
        // The unsigned form reinterprets the same bases, so the expectation is cast to uint16 and
        // wraps the same way.
        const auto absU8 = Lanes(vabal_u8(vreinterpretq_u16_s16(vld1q_s16(base)), vld1_u8(d.ua), vld1_u8(d.ub)));
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(int16_t(base[i] + std::abs(int(d.a[i]) - int(d.b[i]))), abs8[i]);
            EXPECT_EQ(uint16_t(base[i] + std::abs(int(d.ua[i]) - int(d.ub[i]))), absU8[i]);
        }
        int16_t wide[8], factors[8];
        for (int i = 0; i < 8; ++i) {
            // This packs a and b into one int16. The int16_t cast wraps the few sums outside the
            // int16 range.
            wide[i] = int16_t(d.a[i] * 257 + d.b[i]);
            factors[i] = int16_t(d.b[i + 8] * 255);
        }
        // Quarter-size accumulators keep the sums inside int32 (vmlal wraps).
        const int32x4_t acc = vshrq_n_s32(vld1q_s32(d.acc), 2);
        // The high variant takes lanes 4 to 7 of wide and multiplies them by lane 3 of factors.
        const auto hl = Lanes(vmlal_high_lane_s16(acc, vld1q_s16(wide), vld1_s16(factors), 3));
        // The laneq variant can address all eight factors; lane 6 is used here.
        const auto hlq = Lanes(vmlal_high_laneq_s16(acc, vld1q_s16(wide), vld1q_s16(factors), 6));
        for (int i = 0; i < 4; ++i) {
            // acc >> 2 matches vshrq_n_s32's arithmetic shift by 2.
            EXPECT_EQ((d.acc[i] >> 2) + int32_t(wide[4 + i]) * factors[3], hl[i]);
            EXPECT_EQ((d.acc[i] >> 2) + int32_t(wide[4 + i]) * factors[6], hlq[i]);
        }
    }
}

TEST(KvNeonStore, MultiRegisterStoresAreContiguous) {
    // out has one extra element, which shows whether a store writes past 4 * count floats.
    float source[16], out[17];
    // The half offsets make every element distinct and nonzero, so a misplaced lane is visible.
    for (int i = 0; i < 16; ++i) source[i] = float(i) + 0.5f;
    const float32x4x4_t v = {{vld1q_f32(source), vld1q_f32(source + 4), vld1q_f32(source + 8), vld1q_f32(source + 12)}};
    for (int count = 2; count <= 4; ++count) {
        // The sentinel is reset before each store size, so each check sees only that store.
        for (float& f : out) f = -1.0f;
        if (count == 2) vst1q_f32_x2(out, (float32x4x2_t{{v.val[0], v.val[1]}}));
        if (count == 3) vst1q_f32_x3(out, (float32x4x3_t{{v.val[0], v.val[1], v.val[2]}}));
        if (count == 4) vst1q_f32_x4(out, v);
        for (int i = 0; i < 4 * count; ++i) EXPECT_EQ(source[i], out[i]) << count;
        // The first element past the stored ones must still hold the sentinel.
        EXPECT_EQ(-1.0f, out[4 * count]) << count;
    }
}

// ---- 64-bit extracts: lanes n .. n + lanes - 1 of the pair (a, b) -------------------

template<class T, int kLanes>
void ExpectExtract(const T (&a)[kLanes], const T (&b)[kLanes], const T (&got)[kLanes], int n, const char* name) {
    for (int i = 0; i < kLanes; ++i) {
        // Result lane i is element i + n of a followed by b. For example, with 8 lanes and n = 3,
        // lanes 5 to 7 take b[0] to b[2].
        const T want = i + n < kLanes ? a[i + n] : b[i + n - kLanes];
        EXPECT_EQ(want, got[i]) << name << " n=" << n << " lane " << i;
    }
}

// The vext lane count is an immediate, so each n arrives as a compile-time constant from the
// integer pack.
template<int... N>
void CheckExtracts(std::integer_sequence<int, N...>) {
    uint8_t a8[8], b8[8];
    int16_t a16[4], b16[4];
    uint16_t au16[4], bu16[4];
    int32_t a32[2], b32[2];
    float af[2], bf[2];
    for (int i = 0; i < 8; ++i) a8[i] = uint8_t(10 + i), b8[i] = uint8_t(200 + i);
    for (int i = 0; i < 4; ++i) a16[i] = int16_t(-100 - i), b16[i] = int16_t(30000 + i);
    for (int i = 0; i < 4; ++i) au16[i] = uint16_t(1 + i), bu16[i] = uint16_t(60000 + i);
    for (int i = 0; i < 2; ++i) a32[i] = INT32_MIN + i, b32[i] = INT32_MAX - i;
    for (int i = 0; i < 2; ++i) af[i] = -0.5f - float(i), bf[i] = 8.25f + float(i);
    auto one = [&](auto lane) {
        // The generic lambda recovers n from the integral_constant type, which keeps it usable as
        // an immediate.
        constexpr int n = decltype(lane)::value;
        uint8_t g8[8];
        vst1_u8(g8, vext_u8(vld1_u8(a8), vld1_u8(b8), n));
        ExpectExtract(a8, b8, g8, n, "vext_u8");
        int8_t gs8[8], as8[8], bs8[8];
        // Subtracting 128 gives signed bytes with the same ordering and still distinct lanes.
        for (int i = 0; i < 8; ++i) as8[i] = int8_t(a8[i] - 128), bs8[i] = int8_t(b8[i] - 128);
        vst1_s8(gs8, vext_s8(vld1_s8(as8), vld1_s8(bs8), n));
        ExpectExtract(as8, bs8, gs8, n, "vext_s8");
        // The 16-bit forms have four lanes. if constexpr keeps larger n from being instantiated as
        // an out-of-range immediate.
        if constexpr (n < 4) {
            int16_t g16[4];
            vst1_s16(g16, vext_s16(vld1_s16(a16), vld1_s16(b16), n));
            ExpectExtract(a16, b16, g16, n, "vext_s16");
            uint16_t gu16[4];
            vst1_u16(gu16, vext_u16(vld1_u16(au16), vld1_u16(bu16), n));
            ExpectExtract(au16, bu16, gu16, n, "vext_u16");
        }
        // The 32-bit and float forms have two lanes, so only n 0 and 1 are valid.
        if constexpr (n < 2) {
            int32_t g32[2];
            vst1_s32(g32, vext_s32(vld1_s32(a32), vld1_s32(b32), n));
            ExpectExtract(a32, b32, g32, n, "vext_s32");
            uint32_t au32[2] = {uint32_t(a32[0]), uint32_t(a32[1])}, bu32[2] = {uint32_t(b32[0]), uint32_t(b32[1])};
            uint32_t gu32[2];
            vst1_u32(gu32, vext_u32(vld1_u32(au32), vld1_u32(bu32), n));
            ExpectExtract(au32, bu32, gu32, n, "vext_u32");
            float gf[2];
            vst1_f32(gf, vext_f32(vld1_f32(af), vld1_f32(bf), n));
            ExpectExtract(af, bf, gf, n, "vext_f32");
        }
    };
    (one(std::integral_constant<int, N>{}), ...);
}

TEST(KvNeonExtract, ShortFormsMatchDefinition) {
    // n runs from 0 to 7, every valid extract for the eight-lane byte forms.
    CheckExtracts(std::make_integer_sequence<int, 8>{});
}

} // namespace kv_neon_integer_test
} // namespace neontest
} // namespace kova
