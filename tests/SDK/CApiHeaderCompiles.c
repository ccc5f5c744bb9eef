/* A C program's use of the engine interface: the header compiles as C11 and
 * the records keep the host's layout. The C++ tests call this function. */
#include <stddef.h>

#include "kovaapi/KvApiEngine.h"

_Static_assert(offsetof(dnn_options, enable_coreml) == 12 && offsetof(dnn_options, enable_shared_mem) == 15 &&
                   offsetof(dnn_options, cache_path_prefix) == 16,
               "dnn_options layout");
_Static_assert(offsetof(dnn_engine_io, data) == 8 && offsetof(dnn_engine_io, width) == 16 &&
                   offsetof(dnn_engine_io, height) == 20,
               "dnn_engine_io layout");

/* Runs an fp32-output model once on the pixels; 1 with the output's sizes
 * and up to `capacity` of its first values. */
int kova_c_run_once(const char* model_path, void* pixels, int width, int height, float* values, int capacity,
                    int* out_width, int* out_height) {
    dnn_options options = {0};
    options.num_threads = 1;
    options.precision_level = 3;
    options.cache_path_prefix = "";
    DnnEngine* engine = dnn_create_engine(&options, model_path);
    if (engine == NULL) return 0;
    dnn_engine_io in = {0}, out = {0};
    in.data = pixels;
    in.width = width;
    in.height = height;
    int ok = dnn_process(engine, &in, &out);
    if (ok) {
        /* The output lives in the engine: read it before destroying it. */
        const float* data = (const float*)out.data;
        int count = out.width * out.height;
        for (int i = 0; i < count && i < capacity; ++i) values[i] = data[i];
        *out_width = out.width;
        *out_height = out.height;
    }
    dnn_destory_engine(engine);
    return ok;
}
