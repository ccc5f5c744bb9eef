#pragma once

#include <cstdint>

namespace kova {
namespace rci {

// GPU architecture code: vendor * 10000 + family * 1000 + model (0 = the
// family's generic entry).
enum ERciDeviceArch : int32_t {
    AMDGeneric = 10000,
    AppleGeneric = 20000,
    ApplePowerVRGeneric = 21000,
    ApplePowerVRA,
    ApplePowerVRAX,
    AppleCustomAGeneric = 22000,
    AppleCustomA,
    AppleCustomAX,
    AppleCustomAZ,
    AppleCustomMGeneric = 23000,
    AppleCustomM,
    ARMGeneric = 30000,
    MaliGeneric = 31000,
    MaliEmulator,
    MaliMidgardT,
    MaliBifrostG,
    MaliValhallG,
    ImaginationGeneric = 40000,
    PowerVRSGX,
    PowerVRRogueGeneric = 41000,
    PowerVRRogueG,
    PowerVRRogueGX,
    PowerVRRogueGT,
    PowerVRRogueGE,
    PowerVRRogueGM,
    PowerVRFurianGeneric = 42000,
    PowerVRFurianGT,
    ImgAlbiorixGeneric = 43000,
    ImgAlbiorixAXE,
    ImgAlbiorixAXM,
    ImgAlbiorixAXT,
    IntelGeneric = 50000,
    NvidiaGeneric = 60000,
    NvidiaTesla,
    NvidiaFermi,
    NvidiaKepler,
    NvidiaMaxwell,
    NvidiaPascal,
    NvidiaVolta,
    NvidiaTuring,
    NvidiaAmpere,
    NvidiaHopper = 60010,
    QualcommGeneric = 70000,
    AdrenoGeneric = 71000,
    Adreno3XX,
    Adreno4XX,
    Adreno5XX,
    Adreno6XX,
    Adreno7XX,
};

// The name of an architecture code; "Unknown" for codes without one.
const char* ToString(ERciDeviceArch arch);

// A GPU device model. Its hash keys the per-device-model tuning tables stored
// in model files, so the packing below is a file-format contract.
struct RciDeviceModel {
    ERciDeviceArch arch = static_cast<ERciDeviceArch>(0);
    uint16_t major = 0;
    uint16_t minor = 0;

    // arch << 32 | major << 16 | (includeMinor ? minor : 0)
    uint64_t ToHash(bool includeMinor) const;
    void FromHash(uint64_t key);
    bool HasTensorCoreFPInSize(int elementSize) const;
};

} // namespace rci
} // namespace kova
