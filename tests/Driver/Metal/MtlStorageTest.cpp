/*
 * Checks how the Metal storage layer turns NCHW tensor shapes into texture descriptors, and how
 * buffers, textures, tensors and the DNN workspace behave when the Metal device was never
 * initialised. CalcTexReqFromNCHW is tested through PackingInfo dispatch by a table of shapes, and
 * then directly on the PackingMethodTexNCHW helper. The device test shows that the creation calls
 * shown fail without a device, while empty shapes and empty storages succeed. The workspace tests
 * send the pool and temp storage managers, and the public DnnWorkspace, through failing syncs,
 * recreations and saves. They also check that Clear empties the pool and leaves the temp manager
 * with no device.
 */
#include <gtest/gtest.h>

#include "DNN/KvDnnPlanner.h"
#include "DNN/KvDnnWorkspace.h"
#include "Driver/Metal/Utils/UMtlStorage.h"
#include "Driver/Metal/Utils/UMtlStoragePack.h"
#include "../../DNN/DnnTestLog.h"

namespace kova {
namespace mtl_storage_test {

using umtl::MtlTextureDescriptor;

// Only the method is set and the other PackingInfo fields keep their defaults, so each table row
// can name its packing by a plain number.
PackingInfo Packing(int method) {
    PackingInfo packing;
    packing.method = method;
    return packing;
}

// Each row: an NCHW tensor, its data kind and packing, and the texture it
// needs (or none).
TEST(MtlTextureRequirement, FromNchwByPacking) {
    // The expected descriptor is brace-initialised in field order. Only type, pixel format, width,
    // height and array length are compared, and depth is always required to be 1.
    struct Case {
        const char* name;
        int n, c, h, w, dataKind, method;
        bool ok;
        MtlTextureDescriptor expected;
    } cases[] = {
        {"NTHW4 fp32 N=1 C=3: one slice, 2-D RGBA32", 1, 3, 5, 7, 11, 1, true, {2, 125, 7, 5, 1, 1, 1}},
        {"[2,5,4,4] fp16: 2 slices per image, 4-layer array", 2, 5, 4, 4, 10, 1, true, {3, 115, 4, 4, 1, 4, 1}},
        {"C=2 fp16: two-channel texels", 1, 2, 3, 3, 10, 1, true, {2, 65, 3, 3, 1, 1, 1}},
        {"C=1 fp32: one-channel texels", 3, 1, 2, 8, 11, 1, true, {3, 55, 8, 2, 1, 3, 1}},
        {"C=2 fp32", 1, 2, 1, 1, 11, 1, true, {2, 105, 1, 1, 1, 1, 1}},
        {"C=1 fp16", 1, 1, 1, 1, 10, 1, true, {2, 25, 1, 1, 1, 1, 1}},
        {"method 2: C*W by N*ceil(H/4)", 2, 3, 5, 4, 11, 2, true, {2, 125, 12, 4, 1, 1, 1}},
        {"method 3: C*ceil(W/4) by N*H", 2, 3, 5, 9, 10, 3, true, {2, 115, 9, 10, 1, 1, 1}},
        {"method 4 (NHxWCc4) has no requirement", 1, 4, 4, 4, 11, 4, false, {}},
        {"method 6 (HCxWNc4) has no requirement", 1, 4, 4, 4, 11, 6, false, {}},
        {"method 0", 1, 4, 4, 4, 11, 0, false, {}},
        {"a size of 0", 1, 0, 4, 4, 11, 1, false, {}},
        {"integer data has no float texel", 1, 4, 4, 4, 8, 1, false, {}},
        {"integer data, method 2", 1, 4, 4, 4, 8, 2, false, {}},
        {"width beyond int32", 1, 65536, 4, 65536, 11, 2, false, {}},
    };
    for (const Case& c : cases) {
        // Labels any failure inside this iteration with the row's name.
        SCOPED_TRACE(c.name);
        MtlTextureRequirement requirement;
        // Worked rows: [2,5,4,4] needs ceil(5/4)=2 slices per image, so 2*2=4 array layers. Method
        // 2 with N=2, C=3, H=5, W=4 gives width 3*4=12 and height 2*ceil(5/4)=4. Method 3 with W=9
        // and H=5 gives width 3*ceil(9/4)=9 and height 2*5=10. For the last row,
        // C*W=65536*65536=2^32, which does not fit in int32, so the call must refuse.
        EXPECT_EQ(CalcTexReqFromNCHW(requirement, c.n, c.c, c.h, c.w, c.dataKind, Packing(c.method)), c.ok);
        // A refused row is checked only on its return value; its descriptor is not examined.
        if (!c.ok) continue;
        const MtlTextureDescriptor& d = requirement.descriptor;
        EXPECT_EQ(d.textureType, c.expected.textureType);
        EXPECT_EQ(d.pixelFormat, c.expected.pixelFormat);
        EXPECT_EQ(d.width, c.expected.width);
        EXPECT_EQ(d.height, c.expected.height);
        EXPECT_EQ(d.arrayLength, c.expected.arrayLength);
        EXPECT_EQ(d.depth, 1);
    }
}

TEST(MtlTextureRequirement, PackingOneDirectly) {
    MtlTextureRequirement requirement;
    using Helper = PackingHelper<PackingMethodTexNCHW>;
    // N=2, C=5 gives 2*ceil(5/4)=4 layers in a 2-D array, the same as the table row that goes
    // through dispatch.
    EXPECT_TRUE(Helper::CalcTexReqFromNCHW(requirement, 2, 5, 4, 4, StorageDataKindFloat16, 0, 0));
    EXPECT_EQ(requirement.descriptor.textureType, umtl::MtlTextureType2DArray);
    EXPECT_EQ(requirement.descriptor.arrayLength, 4);
    // A zero or negative N, H or W is refused; C is not varied here.
    for (int bad : {0, -1}) {
        EXPECT_FALSE(Helper::CalcTexReqFromNCHW(requirement, bad, 4, 4, 4, StorageDataKindFloat32, 0, 0));
        EXPECT_FALSE(Helper::CalcTexReqFromNCHW(requirement, 1, 4, bad, 4, StorageDataKindFloat32, 0, 0));
        EXPECT_FALSE(Helper::CalcTexReqFromNCHW(requirement, 1, 4, 4, bad, StorageDataKindFloat32, 0, 0));
    }
    // Unpacking into a null destination from a default-constructed texture storage returns false.
    EXPECT_FALSE((Helper::UnpackTexToCpuBfrNCHW<float, float>(nullptr, MtlTextureStorage(), 1, 4, 4, 4, 0, 0)));
}

TEST(MtlDevice, NeverInitialisedAndNothingIsMade) {
    KvDevice::MtlDevice device;
    EXPECT_FALSE(device.IsInitialized());
    EXPECT_EQ(device.GetDeviceKind(), DeviceKindMetal);

    MtlBufferStorage buffer;
    // Without an initialised device, creating a 256-byte buffer fails and leaves no buffer behind.
    EXPECT_FALSE(buffer.Create(device, 256));
    EXPECT_FALSE(buffer.HasBuffer());
    EXPECT_TRUE(buffer.FillZeros()) << "an empty storage has nothing to clear";
    StorageRequirement<DeviceKindCPU, ResourceKindBuffer> need;
    need.size = 16;
    need.alignment = 64;
    // A buffer with nothing allocated does not satisfy even a 16-byte requirement aligned to 64.
    EXPECT_FALSE(buffer.Satisfy(need));

    MtlTextureRequirement requirement;
    // The requirement is computed without a device; only the storages below need one.
    ASSERT_TRUE(CalcTexReqFromNCHW(requirement, 1, 3, 4, 4, StorageDataKindFloat32, Packing(1)));
    MtlTextureStorage texture;
    // Create, Enlarge and Satisfy all fail for a texture storage that has no device-backed
    // texture.
    EXPECT_FALSE(texture.Create(device, requirement));
    EXPECT_FALSE(texture.Enlarge(device, requirement));
    EXPECT_FALSE(texture.Satisfy(requirement, true));

    MtlTextureTensor t;
    t.SetShape(TensorShape{3, 4, 4});
    // The three-dimensional shape fails to create. The four-dimensional shape below, with H=0,
    // succeeds even though no device exists.
    EXPECT_FALSE(t.Create(device, StorageDataKindFloat32, Packing(1), 64));
    t.SetShape(TensorShape{1, 3, 0, 4});
    EXPECT_TRUE(t.Create(device, StorageDataKindFloat32, Packing(1), 64)) << "an empty texture needs no device";
    // The empty texture maps to null, and unmapping a null pointer fails.
    EXPECT_EQ(t.Map(0), nullptr);
    EXPECT_FALSE(t.Unmap(nullptr, 0));

    MtlBufferTensor b;
    b.SetShape(TensorShape{2, 3});
    // The buffer tensor with default packing still fails on this device and stays uncreated.
    EXPECT_FALSE(b.Create(device, StorageDataKindFloat32, PackingInfo(), 64));
    EXPECT_FALSE(b.IsCreated());
}

TEST(MtlWorkspacePart, NeverInitialisedAndTexturesAreNotZeroed) {
    dnn::DnnShapeManager shapes;
    dnn::DnnWorkspaceImpl<DeviceKindMetal> part(&shapes);
    KvDevice::MtlDevice device;
    // Initialisation with three read-write slots fails, but it still sizes mRWTensorBs to three;
    // Clear later empties it.
    EXPECT_FALSE(part.mPoolStorageManager.Initialize(&device, 3, dnn::WorkMemoryPlan()));
    EXPECT_EQ(part.mPoolStorageManager.mRWTensorBs.size(), 3u);
    EXPECT_FALSE(part.Sync(DeviceKindCPU, DeviceKindMetal)) << "no command buffer";
    // A CPU-to-CPU sync is refused as well.
    EXPECT_FALSE(part.Sync(DeviceKindCPU, DeviceKindCPU));
    EXPECT_FALSE(part.mTempStorageManager.Sync());
    // A temp storage manager built with a null device also refuses to sync.
    dnn::DnnTempStorageManager<DeviceKindMetal> orphan(nullptr);
    EXPECT_FALSE(orphan.Sync());

    dnn::DnnReadWriteOperand operand;
    operand.tensorParams.dataKind = StorageDataKindFloat32;
    operand.tensorParams.logicShape = {1, 3, 4, 4};
    operand.physcLayout = dnn::DnnPhyscLayout(TensorLayoutKindNTHW4, DeviceKindMetal, StorageDataKindFloat32);
    // After the failed initialisation, both recreating slot 0 as an NTHW4 Metal texture and saving
    // it fail.
    EXPECT_FALSE(part.mPoolStorageManager.RecreateTensor(0, operand, false));
    EXPECT_FALSE(part.mPoolStorageManager.SaveTensor(0, "unused.npy", TensorLayoutKindNTHW4));

    // LogCapture collects log output for the rest of the scope, so the texture refusal must
    // produce exactly one error line.
    dnn::test::LogCapture log;
    MtlTextureTensor texture;
    EXPECT_FALSE(dnn::DnnPoolStorageManager<DeviceKindMetal>::ZeroInitialize(texture));
    EXPECT_EQ(log.SingleError(), "Zero init is not supported on textures");

    // Clear removes the sized slot vector and detaches the temp manager's device.
    part.Clear();
    EXPECT_TRUE(part.mPoolStorageManager.mRWTensorBs.empty());
    EXPECT_EQ(part.mTempStorageManager.GetDevice(), nullptr);
}

// Through the workspace: the CPU device carries no Metal device, so operands
// placed on Metal have no tensor, and a (CPU, Metal) sync has nothing to wait for.
TEST(MtlWorkspacePart, WorkspaceWithoutMetalDevice) {
    std::vector<dnn::DnnReadWriteOperand> rw(1);
    rw[0].tensorParams.dataKind = StorageDataKindFloat32;
    rw[0].tensorParams.logicShape = {2, 2};
    rw[0].physcLayout = dnn::DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindMetal, StorageDataKindFloat32);
    std::vector<dnn::DnnReadOnlyOperand> ro;
    dnn::DnnCpuDevice device;
    dnn::DnnWorkspace ws;
    // Initialisation succeeds on a CPU device; the failures appear only when the Metal-placed
    // operand is used.
    ASSERT_TRUE(ws.Initialize(device, 1, rw, ro, dnn::WorkMemoryPlan()));
    EXPECT_FALSE(ws.RecreateTensor(0, false));
    EXPECT_FALSE(ws.Sync(DeviceKindCPU, DeviceKindMetal));
    EXPECT_FALSE(ws.SaveTensor(0, "unused.npy"));
    // DetectReshape reports the missing tensor by its index in the status's last description.
    const Status status = ws.DetectReshape(0);
    EXPECT_EQ(status.LastDesc(), "Empty tensor[0]");
    // OnRecreated still succeeds for the slot that has no tensor.
    EXPECT_TRUE(ws.OnRecreated(0));
}

} // namespace mtl_storage_test
} // namespace kova
