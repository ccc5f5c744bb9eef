// CPU <-> texture packing of all 24 instances against the stand-in's real
// texture memory: every texel is checked against the placement computed
// here from the three layouts' index formulas (data where an element
// belongs, 0 in every other component), and every unpack against the data
// packed. Conversions to half are the processor's round-to-nearest, which
// Float16 gives here too; same-type copies are bit-exact.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Driver/Metal/Utils/UMtlStoragePack.h"
#include "Foundation/KvFloat.h"
#include "MtlStandIn.h"
#include "MtlStandInStorage.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace mtl_storage_pack_test {

using namespace umtl;
using namespace umtl::standin;
using KvFloat::Float16;

uint32_t BitsOf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return bits;
}
// Half values compare by their stored bits, as the float overload does through memcpy.
uint32_t BitsOf(Float16 v) {
    return v.Bits();
}

// The fixed seed makes each call reproducible; values from -4 to 4 are drawn as floats and
// converted to T, so half data is already rounded when made.
template<typename T>
std::vector<T> RandomData(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    kova::test::UniformFloat value(-4.0f, 4.0f);
    std::vector<T> data;
    data.reserve(count);
    for (size_t i = 0; i < count; ++i) data.push_back(T(value(generator)));
    return data;
}

// Where one CPU element lies: texel (x, y) of a slice, and its component.
struct Place {
    // x and y are texel coordinates, slice the array layer (0 for methods 2 and 3), and component
    // the channel inside the texel, below the format's channel count.
    unsigned long x, y, slice;
    int component;
};

// The four int sizes in the argument order of the method's functions:
// method 1 and 2 (N, C, H, W), method 3 (N, H, C, W).
struct Sizes {
    // method is 1, 2 or 3 and decides how a to d are read: N, C, H, W for methods 1 and 2, and N,
    // H, C, W for method 3; Count is their product whatever the order.
    int method;
    int a, b, c, d;
    int N() const { return a; }
    int C() const { return method == 3 ? c : b; }
    int Count() const { return a * b * c * d; }
};

// Element i of the CPU buffer and where the layout puts it.
std::vector<std::pair<size_t, Place>> Placements(const Sizes& s) {
    std::vector<std::pair<size_t, Place>> placed;
    const int N = s.a;
    if (s.method == 1) {
        const int C = s.b, H = s.c, W = s.d;
        // Method 1: a texel holds d components, C itself when C is 1 or 2 and 4 otherwise, and
        // each image takes e = ceil(C / d) slices; element (n, c, h, w) goes to texel (w, h) of
        // slice n * e + c / d, component c % d. For N 2, C 6: d 4, e 2, so channel 5 of image 1 is
        // slice 3, component 1.
        const int d = C <= 2 ? C : 4, e = (C + d - 1) / d;
        for (int n = 0; n < N; ++n)
            for (int c = 0; c < C; ++c)
                for (int h = 0; h < H; ++h)
                    for (int w = 0; w < W; ++w)
                        placed.push_back({static_cast<size_t>(((n * C + c) * H + h) * W + w),
                                          Place{static_cast<unsigned long>(w), static_cast<unsigned long>(h),
                                                static_cast<unsigned long>(n * e + c / d), c % d}});
    } else if (s.method == 2) {
        // Method 2: one 2-D texture H * W texels wide, each image taking ceil(C / 4) rows; element
        // (n, c, h, w) goes to x = h * W + w, y = n * blocks + c / 4, component c % 4. N 1, C 5, H
        // 2, W 3 gives 6x2, with channel 4 alone in row 1.
        const int C = s.b, H = s.c, W = s.d, blocks = (C + 3) / 4;
        for (int n = 0; n < N; ++n)
            for (int c = 0; c < C; ++c)
                for (int h = 0; h < H; ++h)
                    for (int w = 0; w < W; ++w)
                        placed.push_back({static_cast<size_t>(((n * C + c) * H + h) * W + w),
                                          Place{static_cast<unsigned long>(h * W + w),
                                                static_cast<unsigned long>(n * blocks + c / 4), 0, c % 4}});
    } else {
        // Method 3: CPU order is n, h, c, w; each (n, h) is one row and groups of four channels
        // sit side by side, W texels each, so x = (c / 4) * W + w, y = n * H + h. N 1, H 2, C 5, W
        // 3: channel 4 of row 1, column 0 is x 3, y 1, component 0.
        const int H = s.b, C = s.c, W = s.d;
        for (int n = 0; n < N; ++n)
            for (int h = 0; h < H; ++h)
                for (int c = 0; c < C; ++c)
                    for (int w = 0; w < W; ++w)
                        placed.push_back({static_cast<size_t>(((n * H + h) * C + c) * W + w),
                                          Place{static_cast<unsigned long>((c / 4) * W + w),
                                                static_cast<unsigned long>(n * H + h), 0, c % 4}});
    }
    return placed;
}

template<typename TexelT, typename CpuT>
bool Pack(const Sizes& s, MtlTextureStorage& storage, const CpuT* src, KvDevice::MtlDevice& device, bool enlarge) {
    // Method 3 calls the NHCW helper's function named NHWC, with a to d passed in N, H, C, W
    // order; the two zeros and the enlarge flag go through unchanged.
    switch (s.method) {
    case 1:
        return PackingHelper<PackingMethodTexNCHW>::PackCpuBfrNCHWToTex<TexelT, CpuT>(storage, src, s.a, s.b, s.c, s.d,
                                                                                      0, 0, device, enlarge);
    case 2:
        return PackingHelper<PackingMethodTexNHWC>::PackCpuBfrNHWCToTex<TexelT, CpuT>(storage, src, s.a, s.b, s.c, s.d,
                                                                                      0, 0, device, enlarge);
    default:
        return PackingHelper<PackingMethodTexNHCW>::PackCpuBfrNHWCToTex<TexelT, CpuT>(storage, src, s.a, s.b, s.c, s.d,
                                                                                      0, 0, device, enlarge);
    }
}

template<typename CpuT, typename TexelT>
bool Unpack(const Sizes& s, CpuT* dst, const MtlTextureStorage& storage) {
    // The unpack counterpart, with the same routing and argument order as Pack.
    switch (s.method) {
    case 1:
        return PackingHelper<PackingMethodTexNCHW>::UnpackTexToCpuBfrNCHW<CpuT, TexelT>(dst, storage, s.a, s.b, s.c,
                                                                                        s.d, 0, 0);
    case 2:
        return PackingHelper<PackingMethodTexNHWC>::UnpackTexToCpuBfrNHWC<CpuT, TexelT>(dst, storage, s.a, s.b, s.c,
                                                                                        s.d, 0, 0);
    default:
        return PackingHelper<PackingMethodTexNHCW>::UnpackTexToCpuBfrNHWC<CpuT, TexelT>(dst, storage, s.a, s.b, s.c,
                                                                                        s.d, 0, 0);
    }
}

StandInTexture* TextureOf(const MtlTextureStorage& storage) {
    return static_cast<StandInTexture*>(storage.Texture().mHandle.Get());
}

template<typename TexelT>
TexelT Component(StandInTexture* texture, const Place& p) {
    // Texel is given x, y, 0 and the slice; the component starts component * sizeof(TexelT) into
    // it, so half components are read two bytes apart and float ones four.
    const unsigned char* texel = texture->Texel(p.x, p.y, 0, p.slice);
    EXPECT_NE(texel, nullptr);
    TexelT value;
    std::memcpy(&value, texel + p.component * sizeof(TexelT), sizeof(TexelT));
    return value;
}

// The texel format of the float texel format `format` for TexelT.
template<typename TexelT>
unsigned long FormatFor(unsigned long floatFormat) {
    // Float texels keep the float format; half texels map R32 to R16, RG32 to RG16 and every other
    // format to RGBA16Float.
    if (sizeof(TexelT) == 4) return floatFormat;
    return floatFormat == MtlPixelFormatR32Float    ? MtlPixelFormatR16Float
           : floatFormat == MtlPixelFormatRG32Float ? MtlPixelFormatRG16Float
                                                    : MtlPixelFormatRGBA16Float;
}

// One case: the sizes to pack, and the texture type, float format, width, height and array length
// the helper must make, the format passed through FormatFor for half texels.
struct Layout {
    const char* name;
    Sizes sizes;
    int type;
    unsigned long floatFormat;
    unsigned long width, height, arrayLength;
};

// The texture of each case, the layouts' examples among them.
const Layout kLayouts[] = {
    {"1: N1 C3 2x5, one RGBA slice", {1, 1, 3, 2, 5}, MtlTextureType2D, MtlPixelFormatRGBA32Float, 5, 2, 1},
    {"1: N2 C6, two slices per image", {1, 2, 6, 3, 4}, MtlTextureType2DArray, MtlPixelFormatRGBA32Float, 4, 3, 4},
    {"1: N2 C5 1x3", {1, 2, 5, 1, 3}, MtlTextureType2DArray, MtlPixelFormatRGBA32Float, 3, 1, 4},
    {"1: N1 C8, two full slices", {1, 1, 8, 2, 2}, MtlTextureType2DArray, MtlPixelFormatRGBA32Float, 2, 2, 2},
    {"1: N3 C2, RG slices", {1, 3, 2, 2, 3}, MtlTextureType2DArray, MtlPixelFormatRG32Float, 3, 2, 3},
    {"1: N1 C2, one RG slice", {1, 1, 2, 4, 1}, MtlTextureType2D, MtlPixelFormatRG32Float, 1, 4, 1},
    {"1: N1 C1, one R slice", {1, 1, 1, 2, 3}, MtlTextureType2D, MtlPixelFormatR32Float, 3, 2, 1},
    {"1: N2 C1, R slices", {1, 2, 1, 3, 2}, MtlTextureType2DArray, MtlPixelFormatR32Float, 2, 3, 2},
    {"2: N1 C5 H2 W3, 6x2", {2, 1, 5, 2, 3}, MtlTextureType2D, MtlPixelFormatRGBA32Float, 6, 2, 1},
    {"2: N2 C3 H2 W2", {2, 2, 3, 2, 2}, MtlTextureType2D, MtlPixelFormatRGBA32Float, 4, 2, 1},
    {"2: N2 C9 H1 W3", {2, 2, 9, 1, 3}, MtlTextureType2D, MtlPixelFormatRGBA32Float, 3, 6, 1},
    {"3: N1 H2 C5 W3, 6x2", {3, 1, 2, 5, 3}, MtlTextureType2D, MtlPixelFormatRGBA32Float, 6, 2, 1},
    {"3: N2 H3 C4 W2", {3, 2, 3, 4, 2}, MtlTextureType2D, MtlPixelFormatRGBA32Float, 2, 6, 1},
    {"3: N1 H1 C1 W1", {3, 1, 1, 1, 1}, MtlTextureType2D, MtlPixelFormatRGBA32Float, 1, 1, 1},
};

// Packs random data into a new texture, checks the texture and every texel
// component, then unpacks and compares with the packed (converted) data.
template<typename TexelT, typename CpuT>
void CheckRoundTrip(const Layout& layout, unsigned seed) {
    // The trace names the layout and the type pairing, since each layout runs once per pairing.
    SCOPED_TRACE(std::string(layout.name) + (sizeof(TexelT) == 4 ? ", float texels" : ", half texels") +
                 (sizeof(CpuT) == 4 ? ", float data" : ", half data"));
    ScopedStandInPlatform platform;
    KvDevice::MtlDevice device = MakeStandInMetalDevice();
    const Sizes& s = layout.sizes;
    const std::vector<CpuT> src = RandomData<CpuT>(s.Count(), seed);

    MtlTextureStorage storage;
    // With enlarge false the helper makes a new texture sized for the data.
    ASSERT_TRUE((Pack<TexelT, CpuT>(s, storage, src.data(), device, false)));
    StandInTexture* texture = TextureOf(storage);
    ASSERT_NE(texture, nullptr);
    const TextureFields& f = texture->mFields;
    EXPECT_EQ(f.textureType, static_cast<unsigned long>(layout.type));
    EXPECT_EQ(f.pixelFormat, FormatFor<TexelT>(layout.floatFormat));
    EXPECT_EQ(f.width, layout.width);
    EXPECT_EQ(f.height, layout.height);
    EXPECT_EQ(f.arrayLength, layout.arrayLength);
    EXPECT_EQ(f.usage, 3u) << "shader read and write";
    EXPECT_FALSE(texture->mRegionOutside);

    // Components per texel from the format's byte size: 16 / 4 = 4 for RGBA32Float, 4 / 2 = 2 for
    // RG16Float.
    const unsigned long channels = BytesPerTexel(f.pixelFormat) / sizeof(TexelT);
    // Each element adds one (slice, y, x, component) entry, so a set smaller than Count means two
    // elements landed in one place.
    std::set<std::tuple<unsigned long, unsigned long, unsigned long, int>> filled;
    for (const auto& placed : Placements(s)) {
        const Place& p = placed.second;
        ASSERT_LT(static_cast<unsigned long>(p.component), channels);
        filled.insert(std::make_tuple(p.slice, p.y, p.x, p.component));
        // Expected bits are the CPU value converted to the texel type, so float data in half
        // texels is checked after rounding.
        const TexelT expected = TexelT(src[placed.first]);
        ASSERT_EQ(BitsOf(Component<TexelT>(texture, p)), BitsOf(expected))
            << "element " << placed.first << " at slice " << p.slice << " (" << p.x << ", " << p.y << ")."
            << p.component;
    }
    ASSERT_EQ(filled.size(), static_cast<size_t>(s.Count())) << "two elements in one place";
    // Any component not in filled is padding, such as the fourth channel when C is 3, and must
    // hold zero bits.
    for (unsigned long slice = 0; slice < f.arrayLength; ++slice)
        for (unsigned long y = 0; y < f.height; ++y)
            for (unsigned long x = 0; x < f.width; ++x)
                for (unsigned long k = 0; k < channels; ++k) {
                    if (filled.count(std::make_tuple(slice, y, x, static_cast<int>(k))) != 0) continue;
                    const Place p{x, y, slice, static_cast<int>(k)};
                    ASSERT_EQ(BitsOf(Component<TexelT>(texture, p)), 0u)
                        << "padding at slice " << slice << " (" << x << ", " << y << ")." << k;
                }

    // back starts at -99 everywhere so an element that unpacking skipped cannot match by chance.
    std::vector<CpuT> back(src.size(), CpuT(-99.0f));
    ASSERT_TRUE((Unpack<CpuT, TexelT>(s, back.data(), storage)));
    for (size_t i = 0; i < src.size(); ++i) {
        // CpuT(TexelT(src)) equals the source when both types match, and for half texels it is the
        // source rounded to half, the loss the texture itself brings.
        ASSERT_EQ(BitsOf(back[i]), BitsOf(CpuT(TexelT(src[i])))) << "element " << i;
    }
}

// 14 layouts times four pairings, each call with its own seed, so no two draw the same data.
TEST(MtlStoragePack, AllInstancesRoundTripThroughEveryTexel) {
    unsigned seed = 1;
    for (const Layout& layout : kLayouts) {
        CheckRoundTrip<float, float>(layout, seed++);
        CheckRoundTrip<Float16, float>(layout, seed++);
        CheckRoundTrip<float, Float16>(layout, seed++);
        CheckRoundTrip<Float16, Float16>(layout, seed++);
    }
}

// The layouts' worked examples, with each element's value its CPU index.
TEST(MtlStoragePack, WorkedExamples) {
    ScopedStandInPlatform platform;
    KvDevice::MtlDevice device = MakeStandInMetalDevice();
    // Element i holds i, so each expected component below names the CPU index that should land
    // there, with 0 for padding.
    std::vector<float> index(64);
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<float>(i);
    struct Texel {
        const char* name;
        Sizes sizes;
        unsigned long slice, x, y;
        float expected[4];
    } cases[] = {
        // N 2, C 6, H 1, W 2: image 0 is elements 0-11, channel c at 2c.
        {"slice 1: channels 4, 5 of image 0", {1, 2, 6, 1, 2}, 1, 1, 0, {9, 11, 0, 0}},
        {"slice 2: channels 0-3 of image 1", {1, 2, 6, 1, 2}, 2, 0, 0, {12, 14, 16, 18}},
        {"N 1, C 3: no fourth channel", {1, 1, 3, 1, 2}, 0, 1, 0, {1, 3, 5, 0}},
        // N 1, C 5, H 2, W 3: channel c, position p is element 6c + p.
        {"method 2, row 0: channels 0-3", {2, 1, 5, 2, 3}, 0, 4, 0, {4, 10, 16, 22}},
        {"method 2, row 1: channel 4 only", {2, 1, 5, 2, 3}, 0, 4, 1, {28, 0, 0, 0}},
        // N 1, H 2, C 5, W 3: row h, channel c, column w is element 15h + 3c + w.
        {"method 3, column 1: channels 0-3", {3, 1, 2, 5, 3}, 0, 1, 1, {16, 19, 22, 25}},
        {"method 3, column 4: channel 4 only", {3, 1, 2, 5, 3}, 0, 4, 1, {28, 0, 0, 0}},
    };
    for (const Texel& c : cases) {
        SCOPED_TRACE(c.name);
        MtlTextureStorage storage;
        ASSERT_TRUE((Pack<float, float>(c.sizes, storage, index.data(), device, false)));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Component<float>(TextureOf(storage), Place{c.x, c.y, c.slice, k}), c.expected[k]) << k;
        }
    }
}

// One float packed into a one-element texture of half texels gives an R16Float texture; unpacking
// returns the stored half value exactly as a float, not 1/3.
TEST(MtlStoragePack, OneThirdThroughAHalfTexel) {
    ScopedStandInPlatform platform;
    KvDevice::MtlDevice device = MakeStandInMetalDevice();
    const float third = 1.0f / 3.0f;
    MtlTextureStorage storage;
    using Helper = PackingHelper<PackingMethodTexNCHW>;
    ASSERT_TRUE((Helper::PackCpuBfrNCHWToTex<Float16, float>(storage, &third, 1, 1, 1, 1, 0, 0, device, false)));
    EXPECT_EQ(TextureOf(storage)->mFields.pixelFormat, static_cast<unsigned long>(MtlPixelFormatR16Float));
    EXPECT_EQ(Component<Float16>(TextureOf(storage), Place{0, 0, 0, 0}).Bits(), 0x3555);
    float back = 0.0f;
    ASSERT_TRUE((Helper::UnpackTexToCpuBfrNCHW<float, Float16>(&back, storage, 1, 1, 1, 1, 0, 0)));
    EXPECT_EQ(back, 0.333251953125f);
}

// No size may be 0 (or negative): refused before any texture is asked for.
TEST(MtlStoragePack, EmptySizesMakeNoTexture) {
    ScopedStandInPlatform platform;
    KvDevice::MtlDevice device = MakeStandInMetalDevice();
    const float data[4] = {};
    float out[4] = {};
    // Every method, each of the four sizes at 0 and -1, packed with float texels without enlarging
    // and half texels with; no texture is made, and Unpack of the empty storage fails too.
    for (int method = 1; method <= 3; ++method) {
        for (int zero = 0; zero < 4; ++zero) {
            for (int bad : {0, -1}) {
                int sizes[4] = {1, 1, 1, 1};
                sizes[zero] = bad;
                const Sizes s{method, sizes[0], sizes[1], sizes[2], sizes[3]};
                MtlTextureStorage storage;
                EXPECT_FALSE((Pack<float, float>(s, storage, data, device, false))) << method << " " << zero;
                EXPECT_FALSE((Pack<Float16, float>(s, storage, data, device, true))) << method << " " << zero;
                EXPECT_FALSE(storage.HasTexture());
                EXPECT_FALSE((Unpack<float, float>(s, out, storage)));
            }
        }
    }
    // The device's call record proves all 24 size combinations were refused before any texture
    // request.
    EXPECT_EQ(StandInOf(device)->CountOf("newTextureWithDescriptor:"), 0u);
}

TEST(MtlStoragePack, MissingBuffersAndMismatchedTextures) {
    ScopedStandInPlatform platform;
    KvDevice::MtlDevice device = MakeStandInMetalDevice();
    std::vector<float> data(2 * 3 * 2 * 2, 1.0f);
    // A null source, no texture to unpack and an uninitialised device are refused; after a real
    // pack, a null destination, float texels read as half and a wider shape (W 3 instead of 2) are
    // refused too.
    for (int method = 1; method <= 3; ++method) {
        SCOPED_TRACE(method);
        const Sizes s{method, 2, 3, 2, 2};
        MtlTextureStorage storage;
        EXPECT_FALSE((Pack<float, float>(s, storage, static_cast<const float*>(nullptr), device, false)));
        EXPECT_FALSE((Unpack<float, float>(s, data.data(), storage))) << "no texture";
        KvDevice::MtlDevice uninitialised;
        EXPECT_FALSE((Pack<float, float>(s, storage, data.data(), uninitialised, false)));
        ASSERT_TRUE((Pack<float, float>(s, storage, data.data(), device, false)));
        EXPECT_FALSE((Unpack<float, float>(s, static_cast<float*>(nullptr), storage)));
        EXPECT_FALSE((Unpack<float, Float16>(s, data.data(), storage))) << "float texels read as half";
        const Sizes more{method, 2, 3, 2, 3};
        std::vector<float> larger(more.Count());
        EXPECT_FALSE((Unpack<float, float>(more, larger.data(), storage))) << "a texture too small";
    }
    // Without enlarging every pack makes a new texture.
    MtlTextureStorage storage;
    const Sizes s{1, 1, 3, 2, 2};
    ASSERT_TRUE((Pack<float, float>(s, storage, data.data(), device, false)));
    const MtlRef<IMtlTexture> first = storage.Texture().mHandle;
    // Without enlarging, the second pack replaces a texture of identical size; the third,
    // enlarging, keeps it.
    ASSERT_TRUE((Pack<float, float>(s, storage, data.data(), device, false)));
    const MtlRef<IMtlTexture> second = storage.Texture().mHandle;
    EXPECT_NE(second, first);
    ASSERT_TRUE((Pack<float, float>(s, storage, data.data(), device, true)));
    EXPECT_EQ(storage.Texture().mHandle, second) << "enlarging keeps a texture that fits";
}

// A larger 2-D texture of the same format is kept by an enlarging pack, which
// writes only its top-left region; methods 2 and 3 read that region back,
// method 1 insists on the exact size.
TEST(MtlStoragePack, EnlargingPackKeepsALargerTexture) {
    ScopedStandInPlatform platform;
    KvDevice::MtlDevice device = MakeStandInMetalDevice();
    const Sizes big{2, 2, 8, 2, 4}; // method 2: 8 x 4 RGBA
    const std::vector<float> bigData = RandomData<float>(big.Count(), 7);
    MtlTextureStorage storage;
    // By the method 2 formulas, width H * W = 2 * 4 = 8 and height N * ceil(C / 4) = 2 * 2 = 4.
    ASSERT_TRUE((Pack<float, float>(big, storage, bigData.data(), device, false)));
    const MtlRef<IMtlTexture> texture = storage.Texture().mHandle;

    // Method 2 N1 C5 H2 W3 and method 3 N1 H2 C5 W3 each need 6x2, method 1 N1 C3 H2 W5 needs 5x2;
    // all fit inside 8x4 in the same RGBA32Float format.
    struct Case {
        Sizes sizes;
        unsigned long width, height;
        bool unpacks;
    } cases[] = {
        {{2, 1, 5, 2, 3}, 6, 2, true},
        {{3, 1, 2, 5, 3}, 6, 2, true},
        {{1, 1, 3, 2, 5}, 5, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes.method);
        const std::vector<float> data = RandomData<float>(c.sizes.Count(), 11);
        // The snapshot is taken before each pack, so texels outside the region are compared with
        // their state after the previous case.
        const std::vector<unsigned char> before = TextureOf(storage)->mTexels;
        ASSERT_TRUE((Pack<float, float>(c.sizes, storage, data.data(), device, true)));
        EXPECT_EQ(storage.Texture().mHandle, texture) << "kept";
        StandInTexture* t = TextureOf(storage);
        for (unsigned long y = 0; y < 4; ++y)
            for (unsigned long x = 0; x < 8; ++x) {
                if (x < c.width && y < c.height) continue;
                // Texels are 16 bytes (four floats) in rows of 8, so texel (x, y) of the snapshot
                // starts at (y * 8 + x) * 16.
                ASSERT_EQ(std::memcmp(t->Texel(x, y, 0, 0), before.data() + (y * 8 + x) * 16, 16), 0)
                    << "texel (" << x << ", " << y << ") outside the region changed";
            }
        std::vector<float> back(data.size());
        // Methods 2 and 3 read back exactly the data written to their region; method 1 refuses the
        // inexact size, so its data is not compared.
        EXPECT_EQ((Unpack<float, float>(c.sizes, back.data(), storage)), c.unpacks);
        if (c.unpacks) {
            EXPECT_EQ(back, data);
        }
    }
    // A half-texel pack cannot keep the float texture.
    const Sizes s{2, 1, 5, 2, 3};
    const std::vector<float> data = RandomData<float>(s.Count(), 12);
    // The pack needs RGBA16Float texels, so the RGBA32Float texture cannot be kept and a new
    // texture 6 wide is made.
    ASSERT_TRUE((Pack<Float16, float>(s, storage, data.data(), device, true)));
    EXPECT_NE(storage.Texture().mHandle, texture);
    EXPECT_EQ(TextureOf(storage)->mFields.width, 6u);
}

} // namespace mtl_storage_pack_test
} // namespace kova
