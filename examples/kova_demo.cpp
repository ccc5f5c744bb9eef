// The library's demo program: prints what the runtime knows about itself.
#include "Foundation/KvVersion.h"

#include <cstdio>

int main() {
    std::printf("Kova runtime version: \"%s\" (build %08x)\n", kova::GetKovaRuntimeVersion_fe93928b(),
                kova::GetKovaRealAbbrevCommitHash());
    return 0;
}
