/*
 * The C engine interface for a host framework: one model, one 8-bit
 * single-channel image in, the model's first output out.
 *
 *   dnn_options options = {0};
 *   options.num_threads = 2;
 *   options.precision_level = 3;
 *   options.cache_path_prefix = "";
 *   DnnEngine* engine = dnn_create_engine(&options, "net.kova");
 *   dnn_engine_io in = {0}, out = {0};
 *   in.data = pixels;                        // width x height bytes, 64-byte aligned
 *   in.width = 640; in.height = 480;
 *   if (dnn_process(engine, &in, &out)) use(out.data, out.width, out.height);
 *   dnn_destory_engine(engine);
 *
 * The output address points into the engine's memory: valid until the next
 * dnn_process on the engine or its destruction. The input pixels are read in
 * place and must stay valid until then too. Failures log one ERROR line;
 * no function lets an exception out, out of memory included (the function
 * fails).
 * GPU and EGL paths are not available on this platform.
 */
#ifndef KOVAAPI_KVAPIENGINE_H
#define KOVAAPI_KVAPIENGINE_H

#include <stdint.h>

#ifdef __cplusplus
namespace kovaapi {
namespace pavik {
class DnnEngine;
extern "C" {
#else
typedef struct DnnEngine DnnEngine;
#endif

typedef struct dnn_options {
    /* 1 .. four per processor core (at least 16); other counts make
       dnn_create_engine fail. The engine runs on this many threads: creating
       it raises the library's process-wide limit of threads per parallel
       loop (2 at start) to this count, and never lowers it. */
    int32_t num_threads;
    int32_t precision_level; /* 0..2 half precision where available, 3 and above fp32 */
    int32_t run_mode;        /* 4: one thread */
    uint8_t enable_coreml;
    uint8_t enable_gpu;
    uint8_t reserved;
    uint8_t enable_shared_mem;     /* not available: creation fails */
    const char* cache_path_prefix; /* "" keeps no converted-model cache */
} dnn_options;

typedef struct dnn_engine_io {
    void* egl_tex; /* null on the CPU path */
    void* data;    /* in: the pixels; out: written with the first output element */
    int32_t width;
    int32_t height;
} dnn_engine_io;

#if UINTPTR_MAX == UINT64_MAX
#ifdef __cplusplus
static_assert(sizeof(dnn_options) == 24 && sizeof(dnn_engine_io) == 24, "the host reads 24-byte records");
#else
_Static_assert(sizeof(dnn_options) == 24 && sizeof(dnn_engine_io) == 24, "the host reads 24-byte records");
#endif
#endif

/* Null on failure (a null options record or path included). */
DnnEngine* dnn_create_engine(const dnn_options* options, const char* model_path);
/* 1 on success, 0 on failure (also for a width or height below 1). */
int32_t dnn_process(DnnEngine* engine, dnn_engine_io* input, dnn_engine_io* output);
/* 0: there is no mapped GPU output to release on this platform. */
int32_t dnn_unmap_output(DnnEngine* engine, dnn_engine_io* output);
/* A null engine is ignored. */
void dnn_destory_engine(DnnEngine* engine);

/* EGL sharing is not available: null handles, and nothing to free. */
void* dnn_create_egl(void);
void* dnn_get_egl_ptr(void);
void dnn_destory_egl(void* egl);

const char* dnn_get_runtime_version(void);
int32_t dnn_is_shared_mem_supported(void);
/* The byte alignment input pixels must have: 64. */
int32_t dnn_mem_alignment_size(void);
int32_t dnn_is_gpu_supported(void);

#ifdef __cplusplus
} /* extern "C" */
} /* namespace pavik */
} /* namespace kovaapi */
#endif

#endif /* KOVAAPI_KVAPIENGINE_H */
