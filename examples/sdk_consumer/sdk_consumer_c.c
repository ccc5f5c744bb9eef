/* Runs a model through the C engine interface of an installed Kova. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "kovaapi/KvApiEngine.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sdk_consumer_c model.kova\n");
        return 2;
    }
    /* Options start zeroed; the run sets one thread, precision level 3 and an empty cache path
       prefix. */
    dnn_options options = {0};
    options.num_threads = 1;
    options.precision_level = 3;
    options.cache_path_prefix = "";
    DnnEngine* engine = dnn_create_engine(&options, argv[1]);
    if (engine == NULL) return 1;

    /* The model's image size is fixed: 4 x 6 for the model the check writes. */
    const int w = 6, h = 4;
    /* The 64 bytes use the engine's alignment and hold the 24 pixels of the fixed 4 x 6 image. */
    unsigned char* pixels = aligned_alloc((size_t)dnn_mem_alignment_size(), 64);
    if (pixels == NULL) return 1;
    /* Pixel values are i % 5, cycling through 0..4. */
    for (int i = 0; i < w * h; ++i) pixels[i] = (unsigned char)(i % 5);
    dnn_engine_io in = {0}, out = {0};
    in.data = pixels;
    in.width = w;
    in.height = h;
    int status = 1;
    /* The output is checked only if processing succeeds and returns the input's width and height;
       it is then read as row-major floats, w per row. */
    if (dnn_process(engine, &in, &out) && out.width == w && out.height == h) {
        const float* values = (const float*)out.data;
        status = 0;
        for (int r = 0; r < h; ++r) {
            double sum = 0;
            for (int j = 0; j < w; ++j) sum += values[r * w + j];
            /* A bad row sets status to 1, but the loop still checks the remaining rows. */
            if (fabs(sum - 1.0) > 1e-5) status = 1;
        }
        if (status == 0) printf("C interface: [%d x %d], rows sum to 1\n", out.height, out.width);
    }
    /* Runs on both the pass and the fail paths once processing has been tried. */
    dnn_destory_engine(engine);
    free(pixels);
    return status;
}
