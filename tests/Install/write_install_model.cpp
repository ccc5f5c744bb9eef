// Writes the model the installed-library check runs: u8 "image" [1, 1, 4, 6]
// -> Cast -> Softmax over the last axis -> "image_prob".
#include <cstdio>

#include "SdkTestModels.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (!kova::sdktest::WriteCastSoftmax(argv[1], {"image"}, 4, 6)) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
