// The Metal feature set against stand-in devices: which iOS feature set a
// device is identified as, the capability and limit rules for each of the 17
// feature sets (expected answers written out per code, from the family and
// version of each set), and the four queries that ask the device itself.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlFeatureSet.h"
#include "MtlStandIn.h"

namespace kova {
namespace mtl_feature_set_test {

using namespace umtl;
using namespace umtl::standin;

// The iOS feature sets by code: {code, GPU family, version}.
const MtlFeatureSet::FeatureData kFeatureSets[17] = {
    {0, 1, 1}, {1, 2, 1},  {2, 1, 2},  {3, 2, 2},  {4, 3, 1},  {5, 1, 3},  {6, 2, 3},  {7, 3, 2},  {8, 1, 4},
    {9, 2, 4}, {10, 3, 3}, {11, 4, 1}, {12, 1, 5}, {13, 2, 5}, {14, 3, 4}, {15, 4, 2}, {16, 5, 1},
};

// Renders a FeatureData as "{code, family, version}", so one EXPECT_EQ compares all three fields
// and a failure prints the whole triple rather than a struct gtest cannot show.
std::string Triple(const MtlFeatureSet::FeatureData& d) {
    return "{" + std::to_string(d.featureSet) + ", " + std::to_string(d.gpuFamily) + ", " + std::to_string(d.version) +
           "}";
}

MtlDevice DeviceSupporting(std::set<unsigned long> codes) {
    MtlDevice device;
    MtlRef<StandInDevice> standIn = MakeObjectRef<StandInDevice>();
    standIn->SetFeatureSets(std::move(codes));
    device.mHandle = standIn;
    return device;
}

StandInDevice* StandInOf(const MtlDevice& device) {
    return AsStandIn<StandInDevice>(device);
}

// Initialize keeps the highest code answered yes, even when the codes are not contiguous: {3, 11}
// gives code 11, which is family 4 version 1. Codes outside 0 to 16 are never asked, so {4, 17,
// 10000} falls to code 4. An empty set leaves the default {0, 1, 1}.
TEST(MtlFeatureSet, IdentifiedByTheHighestSupportedCode) {
    struct Case {
        const char* name;
        std::set<unsigned long> supported;
        MtlFeatureSet::FeatureData expected;
    } cases[] = {
        {"codes 0 to 7: family 3 version 2", {0, 1, 2, 3, 4, 5, 6, 7}, {7, 3, 2}},
        {"only code 12: family 1 version 5", {12}, {12, 1, 5}},
        {"every code: family 5", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {16, 5, 1}},
        {"codes 3 and 11, not contiguous", {3, 11}, {11, 4, 1}},
        {"codes beyond the iOS sets are not asked", {4, 17, 10000}, {4, 3, 1}},
        {"none: family 1 version 1", {}, {0, 1, 1}},
    };
    // Each case gets a fresh device and a fresh feature set, so the recorded calls belong to this
    // case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MtlDevice device = DeviceSupporting(c.supported);
        MtlFeatureSet features;
        // Initialize reports success in every case here, including a device that supports nothing.
        EXPECT_TRUE(features.Initialize(device));
        EXPECT_EQ(Triple(features.mData), Triple(c.expected));
        // The feature set holds the same handle object as the device, not a separate device.
        EXPECT_EQ(features.mDevice.Get(), device.mHandle.Get());

        // All seventeen asked, in ascending order, whatever the answers.
        const std::vector<Call>& calls = StandInOf(device)->Calls();
        // Exactly seventeen calls means the search neither stops at the first no nor at the first
        // yes.
        ASSERT_EQ(calls.size(), 17u);
        for (unsigned long code = 0; code < 17; ++code) {
            EXPECT_EQ(calls[code].selector, "supportsFeatureSet:");
            EXPECT_EQ(calls[code].args, std::vector<unsigned long>{code});
        }
    }
}

// Each device supports exactly one code, so the identified triple must be that code's row. This
// pins kFeatureSets as the mapping from code to family and version.
TEST(MtlFeatureSet, EachCodeGivesItsFamilyAndVersion) {
    for (const MtlFeatureSet::FeatureData& row : kFeatureSets) {
        MtlFeatureSet features;
        // The return value of Initialize is not checked here; only the resulting triple is.
        features.Initialize(DeviceSupporting({row.featureSet}));
        EXPECT_EQ(Triple(features.mData), Triple(row));
    }
}

// Calling Initialize again replaces the earlier result; it does not keep a higher triple from
// before.
TEST(MtlFeatureSet, InitializeAgainStartsOver) {
    MtlFeatureSet features;
    features.Initialize(DeviceSupporting({16}));
    ASSERT_EQ(features.mData.gpuFamily, 5u);
    // Supporting nothing after supporting code 16 must not leave family 5 behind.
    features.Initialize(DeviceSupporting({}));
    EXPECT_EQ(Triple(features.mData), "{0, 1, 1}") << "a device supporting nothing resets the triple";
    features.Initialize(DeviceSupporting({9}));
    // A default MtlDevice has no handle. Initializing with it resets the triple and leaves mDevice
    // empty.
    features.Initialize(MtlDevice());
    EXPECT_EQ(Triple(features.mData), "{0, 1, 1}");
    EXPECT_FALSE(features.mDevice) << "the new device (none) replaces the old";
}

using Capability = bool (MtlFeatureSet::*)() const;
using Limit = uint64_t (MtlFeatureSet::*)() const;
// Pairs a query's printable name with its member pointer, so a failing check names the query it
// ran.
struct NamedCapability {
    const char* name;
    Capability query;
};
struct NamedLimit {
    const char* name;
    Limit query;
};
// Stringizes the method name and takes the address of that same method, so the printed name and
// the called query cannot drift apart.
#define NAMED_QUERY(name)                                                                                              \
    { #name, &MtlFeatureSet::name }

// Each row: the queries of one rule and their answers for codes 0 to 16
// ('1' yes). Families by code: 1 2 1 2 3 1 2 3 1 2 3 4 1 2 3 4 5; versions:
// 1 1 2 2 1 3 3 2 4 4 3 1 5 5 4 2 1. The devices answer no property.
TEST(MtlFeatureSet, CapabilitiesByCode) {
    // The answers string is indexed by code, and '1' means yes. For example, "family > 1" reads 0
    // at code 0 (family 1) and 1 at code 1 (family 2).
    struct Rule {
        const char* rule;
        std::vector<NamedCapability> queries;
        const char* answers;
    } rules[] = {
        {"always",
         {NAMED_QUERY(IsSupportProgrammableBlending), NAMED_QUERY(IsSupportLinearTexture)},
         "11111111111111111"},
        {"never",
         {NAMED_QUERY(IsSupportTextureBarriers), NAMED_QUERY(IsSupportMemoryBarriers), NAMED_QUERY(IsSupportDepth16),
          NAMED_QUERY(IsSupportBorderColor), NAMED_QUERY(IsSupportDeviceNotifications)},
         "00000000000000000"},
        {"family > 1", {NAMED_QUERY(IsSupportASTC_LDR)}, "01011011011101111"},
        {"family > 2",
         {NAMED_QUERY(IsSupportMSAADepthResolve), NAMED_QUERY(IsSupportCountingOcclusionQuery),
          NAMED_QUERY(IsSupportBaseVertexOrInstanceDrawing), NAMED_QUERY(IsSupportIndirectDrawAndDispatchArguments)},
         "00001001001100111"},
        {"family > 2, or family 2 from version 3", {NAMED_QUERY(IsSupportSRGBWrites)}, "00001011011101111"},
        {"family > 3, or family 3 from version 2",
         {NAMED_QUERY(IsSupportTessellation), NAMED_QUERY(IsSupportFunctionBufferReadWrites),
          NAMED_QUERY(IsSupportArrayOfTextures), NAMED_QUERY(IsSupportExtendedRangePixelFormats),
          NAMED_QUERY(IsSupportCombinedMSAAStoreAndResolveAction)},
         "00000001001100111"},
        {"family > 3, or family 3 from version 3", {NAMED_QUERY(IsSupportArrayOfSamplers)}, "00000000001100111"},
        {"family > 3",
         {NAMED_QUERY(IsSupportFunctionTextureReadWrites), NAMED_QUERY(IsSupportCubeMapTextureArrays),
          NAMED_QUERY(IsSupportImageblocks), NAMED_QUERY(IsSupportTileShaders),
          NAMED_QUERY(IsSupportImageblockSampleCoverageControl), NAMED_QUERY(IsSupportPostDepthCoverage),
          NAMED_QUERY(IsSupportQuadScopedPermuteOps), NAMED_QUERY(IsSupportNonUniformThreadgroupSize),
          NAMED_QUERY(IsSupportRasterOrderGroups)},
         "00000000000100011"},
        {"family > 4",
         {NAMED_QUERY(IsSupportLayeredRendering), NAMED_QUERY(IsSupportMultipleViewports),
          NAMED_QUERY(IsSupportStencilFeedback), NAMED_QUERY(IsSupportStencilResolve)},
         "00000000000000001"},
        {"code > 4",
         {NAMED_QUERY(IsSupportResourceHeaps), NAMED_QUERY(IsSupportMemorylessRenderTargets),
          NAMED_QUERY(IsSupportFunctionSpecialization), NAMED_QUERY(IsSupportStencilTextureViews),
          NAMED_QUERY(IsSupportDeferredStoreAction), NAMED_QUERY(IsSupportMSAABlits),
          NAMED_QUERY(IsSupportUInt16Coordinates), NAMED_QUERY(IsSupportExtractInsertAndReverseBits),
          NAMED_QUERY(IsSupportSIMDBarrier), NAMED_QUERY(IsSupportSamplerMaxAnisotropy),
          NAMED_QUERY(IsSupportSamplerLODClamp)},
         "00000111111111111"},
        {"code > 7",
         {NAMED_QUERY(IsSupportWideColorPixelFormat), NAMED_QUERY(IsSupportDualSourceBlending),
          NAMED_QUERY(IsSupportArgumentBuffers), NAMED_QUERY(IsSupportProgrammableSamplePositions),
          NAMED_QUERY(IsSupportUniformType)},
         "00000000111111111"},
        {"code > 13: indirect command buffers", {NAMED_QUERY(IsSupportIndirectCmdBuffers)}, "00000000000000111"},
        {"code > 14: encoded on the GPU", {NAMED_QUERY(IsSupportEncodingIndirectCmdBuffersOnGpu)}, "00000000000000011"},
    };
    // The per-rule sizes are 2, 5, 1, 4, 1, 5, 1, 9, 4, 11, 5, 1 and 1, which total 50. A new
    // capability query needs both a row here and a new expected total.
    size_t queries = 0;
    for (const Rule& rule : rules) queries += rule.queries.size();
    EXPECT_EQ(queries, 50u) << "every capability query has its rule";

    // Each code gets its own device that supports only that code, so the identified set is that
    // code. For example, code 7 is family 3 version 2, and the "family 3 from version 2" rule has
    // '1' at index 7.
    for (unsigned long code = 0; code < 17; ++code) {
        MtlFeatureSet features;
        features.Initialize(DeviceSupporting({code}));
        for (const Rule& rule : rules) {
            for (const NamedCapability& q : rule.queries) {
                // Calls the capability through its member pointer on this code's feature set.
                EXPECT_EQ((features.*q.query)(), rule.answers[code] == '1')
                    << q.name << " (" << rule.rule << ") for code " << code;
            }
        }
    }
}

TEST(MtlFeatureSet, LimitsByCode) {
    struct Row {
        NamedLimit limit;
        uint64_t values[17];
    } rows[] = {
        {NAMED_QUERY(Max1DTextureWidth),
         {4096, 4096, 8192, 8192, 16384, 8192, 8192, 16384, 8192, 8192, 16384, 16384, 8192, 8192, 16384, 16384, 16384}},
        {NAMED_QUERY(Max2DTextureWidthHeight),
         {4096, 4096, 8192, 8192, 16384, 8192, 8192, 16384, 8192, 8192, 16384, 16384, 8192, 8192, 16384, 16384, 16384}},
        {NAMED_QUERY(MaxCubeMapTextureWidthHeight),
         {4096, 4096, 8192, 8192, 16384, 8192, 8192, 16384, 8192, 8192, 16384, 16384, 8192, 8192, 16384, 16384, 16384}},
        {NAMED_QUERY(BufferAlignmentForCopyingExistingTextureToBuffer),
         {64, 64, 64, 64, 16, 64, 64, 16, 64, 64, 16, 16, 64, 64, 16, 16, 16}},
        {NAMED_QUERY(MaxTotalThreadgroupMemoryAllocation),
         {16352, 16352, 16352, 16352, 16352, 16352, 16352, 16352, 16352, 16352, 16352, 32768, 16352, 16352, 16352,
          65536, 65536}},
        {NAMED_QUERY(MaxTotalTileMemoryAllocation), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32768, 0, 0, 0, 32768, 32768}},
        {NAMED_QUERY(MaxFunctionMemoryAllocationForConstantBuffer),
         {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX,
          UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX}},
        {NAMED_QUERY(MaxNumFunctionConstants),
         {0, 0, 0, 0, 0, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536}},
        {NAMED_QUERY(MaxTessellationFactor), {0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 16, 0, 0, 0, 16, 16, 64}},
        {NAMED_QUERY(MaxNumViewportAndScissor), {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 16}},
        {NAMED_QUERY(MaxNumRasterOrderGroups), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 8}},
        {NAMED_QUERY(MaxNumColorRenderTargets), {4, 8, 4, 8, 8, 4, 8, 8, 4, 8, 8, 8, 4, 8, 8, 8, 8}},
        {NAMED_QUERY(MaxTotalSizePerPixelForMRT),
         {128, 256, 128, 256, 256, 128, 256, 256, 128, 256, 256, 512, 128, 256, 256, 512, 512}},
        {NAMED_QUERY(MaxBufferLength),
         {268435456, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456,
          268435456, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456}},
    };
    // As in the capability test, code N is identified by a device that supports only N.
    for (unsigned long code = 0; code < 17; ++code) {
        MtlFeatureSet features;
        features.Initialize(DeviceSupporting({code}));
        for (const Row& row : rows) {
            // The failure message names the limit and the code, because the loops check 17 codes
            // times 14 limits.
            EXPECT_EQ((features.*row.limit.query)(), row.values[code]) << row.limit.name << " for code " << code;
        }
    }
}

#undef NAMED_QUERY

// Where the device has the property, its answer wins over the rule; it is
// asked at every call, never remembered.
TEST(MtlFeatureSet, DeviceQuestionsAskedAtEveryCall) {
    // Code 0 identifies family 1 version 1, and code 16 identifies family 5 version 1.
    const MtlDevice family1 = DeviceSupporting({0});
    const MtlDevice family5 = DeviceSupporting({16});
    MtlFeatureSet low, high;
    low.Initialize(family1);
    high.Initialize(family5);
    StandInDevice* lowDevice = StandInOf(family1);
    StandInDevice* highDevice = StandInOf(family5);
    // Drops the seventeen supportsFeatureSet: calls made by Initialize, so only the calls made by
    // the queries below are recorded.
    lowDevice->ClearCalls();

    // Without the properties: the rules, and only respondsToSelector: asked.
    EXPECT_FALSE(low.IsSupportRasterOrderGroups());
    EXPECT_EQ(low.MaxBufferLength(), 268435456u);
    EXPECT_EQ(low.MaxTotalThreadgroupMemoryAllocation(), 16352u);
    // Each query first asks respondsToSelector:. When the device lacks the property, the query
    // answers from the rule and never calls the property itself.
    EXPECT_EQ(lowDevice->Selectors(),
              (std::vector<std::string>{"respondsToSelector:", "respondsToSelector:", "respondsToSelector:"}));
    // The text field of a respondsToSelector: call holds the name of the property being probed.
    EXPECT_EQ(lowDevice->Calls()[0].text, "areRasterOrderGroupsSupported");
    EXPECT_EQ(lowDevice->Calls()[1].text, "maxBufferLength");
    EXPECT_EQ(lowDevice->Calls()[2].text, "maxThreadgroupMemoryLength");

    // Once the device has these properties, its answers override the rule in both directions.
    // Family 1 gets yes for raster order groups, and family 5 gets no.
    lowDevice->SetRasterOrderGroupsSupported(true);
    highDevice->SetRasterOrderGroupsSupported(false);
    lowDevice->SetMaxBufferLength(1ul << 30);
    lowDevice->SetMaxThreadgroupMemoryLength(32768);
    lowDevice->mMaxThreadsPerThreadgroup = {512, 256, 64};
    EXPECT_TRUE(low.IsSupportRasterOrderGroups()) << "family 1, but the device says yes";
    EXPECT_FALSE(high.IsSupportRasterOrderGroups()) << "family 5, but the device says no";
    EXPECT_EQ(low.MaxBufferLength(), 1ul << 30);
    EXPECT_EQ(low.MaxTotalThreadgroupMemoryAllocation(), 32768u);
    EXPECT_EQ(low.MaxThreadsPerThreadgroup().width, 512u);

    // The values are changed again without calling Initialize again. New answers can only appear
    // if nothing was cached.
    lowDevice->SetRasterOrderGroupsSupported(false);
    lowDevice->SetMaxBufferLength(1ul << 28);
    lowDevice->SetMaxThreadgroupMemoryLength(16384);
    lowDevice->mMaxThreadsPerThreadgroup = {1024, 1024, 1024};
    EXPECT_FALSE(low.IsSupportRasterOrderGroups());
    EXPECT_EQ(low.MaxBufferLength(), 1ul << 28);
    EXPECT_EQ(low.MaxTotalThreadgroupMemoryAllocation(), 16384u);
    const MtlSize threads = low.MaxThreadsPerThreadgroup();
    EXPECT_EQ(threads.width, 1024u);
    EXPECT_EQ(threads.height, 1024u);
    EXPECT_EQ(threads.depth, 1024u);
    // Each property was called once in each of the last two blocks; the first block only probed
    // it. A count of 2 therefore means one call per query.
    EXPECT_EQ(lowDevice->CountOf("areRasterOrderGroupsSupported"), 2u);
    EXPECT_EQ(lowDevice->CountOf("maxBufferLength"), 2u);
    EXPECT_EQ(lowDevice->CountOf("maxThreadgroupMemoryLength"), 2u);
    EXPECT_EQ(lowDevice->CountOf("maxThreadsPerThreadgroup"), 2u);
}

// Without a device, the defaults are the family 1 version 1 answers. An uninitialized feature set
// already holds {0, 1, 1}, so Max1DTextureWidth gives the code 0 value of 4096.
TEST(MtlFeatureSet, WithoutADevice) {
    MtlFeatureSet neverInitialised;
    EXPECT_EQ(Triple(neverInitialised.mData), "{0, 1, 1}");
    EXPECT_EQ(neverInitialised.Max1DTextureWidth(), 4096u);

    MtlFeatureSet features;
    EXPECT_TRUE(features.Initialize(MtlDevice()));
    EXPECT_EQ(Triple(features.mData), "{0, 1, 1}");
    EXPECT_EQ(features.MaxBufferLength(), 268435456u);
    // With no device to ask, the thread limits come back as a zero size.
    const MtlSize threads = features.MaxThreadsPerThreadgroup();
    EXPECT_EQ(threads.width, 0u);
    EXPECT_EQ(threads.height, 0u);
    EXPECT_EQ(threads.depth, 0u);
    EXPECT_FALSE(features.IsSupportRasterOrderGroups());
    // 16352 is the family 1 rule value, which is used because there is no device to answer.
    EXPECT_EQ(features.MaxTotalThreadgroupMemoryAllocation(), 16352u);
}

// A caller's table: entries asked in the table's order, the last one
// answered yes kept (not the highest code).
TEST(MtlFeatureSet, MaxSupportedDataOverACallersTable) {
    // The table is deliberately out of code order, with codes 16, 3 and 9, so that "last yes" and
    // "highest code" give different answers.
    const MtlFeatureSet::FeatureData table[] = {{16, 5, 1}, {3, 2, 2}, {9, 2, 4}};
    struct Case {
        const char* name;
        std::set<unsigned long> supported;
        const MtlFeatureSet::FeatureData* table;
        // count is signed, so a negative count can be passed; the expected list of asked codes is
        // then empty.
        long count;
        std::vector<unsigned long> asked;
        const char* expected;
    } cases[] = {
        {"last yes wins", {3, 16}, table, 3, {16, 3, 9}, "{3, 2, 2}"},
        {"only the first count entries", {9}, table, 2, {16, 3}, "{7, 3, 2}"},
        {"none supported: kept", {}, table, 3, {16, 3, 9}, "{7, 3, 2}"},
        {"count 0", {16}, table, 0, {}, "{7, 3, 2}"},
        {"negative count", {16}, table, -1, {}, "{7, 3, 2}"},
        {"null table", {16}, nullptr, 3, {}, "{7, 3, 2}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Initializing with codes 0 to 7 sets the baseline {7, 3, 2}. That baseline is kept
        // whenever no table entry is answered yes.
        const MtlDevice device = DeviceSupporting({0, 1, 2, 3, 4, 5, 6, 7});
        MtlFeatureSet features;
        features.Initialize(device);
        // The answers change only after Initialize, so only GetMaxSupportedData sees the case's
        // set. Clearing the calls leaves only its own questions recorded.
        StandInOf(device)->SetFeatureSets(c.supported);
        StandInOf(device)->ClearCalls();
        features.GetMaxSupportedData(c.table, c.count);
        EXPECT_EQ(Triple(features.mData), c.expected);
        std::vector<unsigned long> asked;
        // The single argument of each recorded call is the code that was asked, in the order it
        // was asked.
        for (const Call& call : StandInOf(device)->Calls()) asked.push_back(call.args.at(0));
        EXPECT_EQ(asked, c.asked);
    }

    // With no device, the table call leaves the reset triple {0, 1, 1} unchanged.
    MtlFeatureSet noDevice;
    noDevice.Initialize(MtlDevice());
    noDevice.GetMaxSupportedData(table, 3);
    EXPECT_EQ(Triple(noDevice.mData), "{0, 1, 1}");
}

} // namespace mtl_feature_set_test
} // namespace kova
