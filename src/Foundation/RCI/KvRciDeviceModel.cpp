/*
 * Names GPU architecture codes and packs a device model into the 64-bit key of its tuning tables.
 * ToString looks a code up in a fixed code-to-name table. ToHash puts the arch code in the high 32
 * bits and major and minor in the two low 16-bit fields, and FromHash splits such a key back into
 * them. HasTensorCoreFPInSize compares the raw code against Nvidia generations, so it depends on
 * the enum's numeric order.
 */
#include "Foundation/RCI/KvRciDeviceModel.h"

namespace kova {
namespace rci {

namespace {

struct ArchName {
    int32_t code;
    const char* name;
};

// Pairs codes with their printable names in ascending code order; a code absent here prints as
// "Unknown".
constexpr ArchName kArchNames[] = {
    {10000, "AMDGeneric"},          {20000, "AppleGeneric"},
    {21000, "ApplePowerVRGeneric"}, {21001, "ApplePowerVRA"},
    {21002, "ApplePowerVRAX"},      {22000, "AppleCustomAGeneric"},
    {22001, "AppleCustomA"},        {22002, "AppleCustomAX"},
    {22003, "AppleCustomAZ"},       {23000, "AppleCustomMGeneric"},
    {23001, "AppleCustomM"},        {30000, "ARMGeneric"},
    {31000, "MaliGeneric"},         {31001, "MaliEmulator"},
    {31002, "MaliMidgardT"},        {31003, "MaliBifrostG"},
    {31004, "MaliValhallG"},        {40000, "ImaginationGeneric"},
    {40001, "PowerVRSGX"},          {41000, "PowerVRRogueGeneric"},
    {41001, "PowerVRRogueG"},       {41002, "PowerVRRogueGX"},
    {41003, "PowerVRRogueGT"},      {41004, "PowerVRRogueGE"},
    {41005, "PowerVRRogueGM"},      {42000, "PowerVRFurianGeneric"},
    {42001, "PowerVRFurianGT"},     {43000, "ImgAlbiorixGeneric"},
    {43001, "ImgAlbiorixAXE"},      {43002, "ImgAlbiorixAXM"},
    {43003, "ImgAlbiorixAXT"},      {50000, "IntelGeneric"},
    {60000, "NvidiaGeneric"},       {60001, "NvidiaTesla"},
    {60002, "NvidiaFermi"},         {60003, "NvidiaKepler"},
    {60004, "NvidiaMaxwell"},       {60005, "NvidiaPascal"},
    {60006, "NvidiaVolta"},         {60007, "NvidiaTuring"},
    {60008, "NvidiaAmpere"},        {60010, "NvidiaHopper"},
    {70000, "QualcommGeneric"},     {71000, "AdrenoGeneric"},
    {71001, "Adreno3XX"},           {71002, "Adreno4XX"},
    {71003, "Adreno5XX"},           {71004, "Adreno6XX"},
    {71005, "Adreno7XX"},
};

} // namespace

const char* ToString(ERciDeviceArch arch) {
    // A linear scan that returns the first match, e.g. 60008 gives "NvidiaAmpere", while 60009
    // (skipped by the enum) or the default 0 gives "Unknown".
    for (const ArchName& entry : kArchNames)
        if (entry.code == static_cast<int32_t>(arch)) return entry.name;
    return "Unknown";
}

uint64_t RciDeviceModel::ToHash(bool includeMinor) const {
    // Example: arch 60008 (0xEA68), major 8, minor 6 gives 0x0000EA6800080006 with the minor, or
    // 0x0000EA6800080000 without it. Going through uint32_t keeps a negative code from
    // sign-filling the upper bits.
    return (static_cast<uint64_t>(static_cast<uint32_t>(arch)) << 32) | (static_cast<uint64_t>(major) << 16) |
           (includeMinor ? minor : 0u);
}

void RciDeviceModel::FromHash(uint64_t key) {
    // Casting back through int32_t restores a negative code's sign; a key built without its minor
    // yields minor 0.
    arch = static_cast<ERciDeviceArch>(static_cast<int32_t>(static_cast<uint32_t>(key >> 32)));
    major = static_cast<uint16_t>(key >> 16);
    minor = static_cast<uint16_t>(key);
}

bool RciDeviceModel::HasTensorCoreFPInSize(int elementSize) const {
    // Size 2 passes for codes from NvidiaVolta (60006) on, and size 4 from NvidiaAmpere (60008)
    // on; e.g. Turing, 60007, passes for 2 but not 4. Every other size is false.
    const int32_t code = static_cast<int32_t>(arch);
    if (elementSize == 2) return code >= NvidiaVolta;
    if (elementSize == 4) return code >= NvidiaAmpere;
    return false;
}

} // namespace rci
} // namespace kova
