#!/usr/bin/env bash
# Installs what is missing, builds and runs every test leg:
#   native    x86-64-v3 Release build, all tests
#   sanitize  AddressSanitizer + UndefinedBehaviorSanitizer (clang), all tests,
#             then, from the same build and side by side, the .kova and .npy
#             readers under libFuzzer for KOVA_FUZZ_SECONDS (60) each, and the
#             ONNX loader for KOVA_ONNX_FUZZ_SECONDS (30)
#   tsan      ThreadSanitizer, the threaded foundation tests (worker pool,
#             parallel loops, allocators, reference counts, app monitor,
#             mutexes and POSIX threads), the Metal alarm clocks, and the ARM
#             primitive, kernel and model areas on up to 4 threads
#   aarch64   cross builds (ARMv8.0-A baseline) with g++ (the library and
#             the ARM primitive areas' tests) and with clang (everything;
#             phones are built with clang), the check that no object built
#             for an extension lends code to baseline callers
#             (check-isa-isolation.sh) and the hot-loop report (hot-loops.py:
#             the named register tiles keep off the stack) on each, then the
#             tests under qemu-aarch64 -cpu max (every extension): g++'s ARM
#             primitive areas, whose kernels hold code only g++ takes, and
#             all of clang's; then the areas behind the CPU feature bits
#             (and on clang one model) again under -cpu cortex-a57 (plain
#             ARMv8.0-A: the feature bits keep the FP16, dot-product and i8mm
#             paths out)
# Every build is warning-free, with g++ and with clang: a build that prints
# a compiler warning fails its leg (KOVA_ALLOW_WARNINGS=1 only counts them).
# Usage: scripts/test.sh [native|sanitize|tsan|aarch64 ...]   (default: all four)
# KOVA_JOBS limits the parallel build and test jobs (default: all cores).
# Each leg ends with its wall time and the time of each phase (configure,
# library, reference data, tests and other programs, test run, fuzzing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(native sanitize tsan aarch64)
jobs=${KOVA_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

# The checkout carries every file its build, tests and scripts read, so a
# clone with nothing beside it passes: the check proves itself on a fixture,
# then reads the tracked files.
"$root/scripts/check-self-contained.sh" --self-test
"$root/scripts/check-self-contained.sh"

# Inline asm that loads or stores declares it (a memory operand or a
# "memory" clobber), so no compiler moves a store past it: the check reads
# each asm statement with every macro and macro argument that can build its
# text, proves each of its rules on fixtures, then reads the sources.
"$root/scripts/check-asm-memory.py" --self-test
"$root/scripts/check-asm-memory.py"

# Paths relative to the checkout, so a build in another clone (CI) hits the cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
# Depend mode: on a miss ccache takes the headers from the compiler's own -MD
# list instead of running the preprocessor a second time first (a twentieth
# of every compile on an empty cache); hits work as in direct mode.
export CCACHE_DEPEND=true
# The precompiled headers (the primitives', the test programs'): ccache hashes
# each header and its inputs, not their time stamps or the compiler's
# predefined macros.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Keep stray environment from changing the reference numbers or the run.
unset OMP_NUM_THREADS

# The builds run with transparent huge pages for malloc's large blocks (glibc
# 2.35 and later; older ones ignore the setting, and so does a system that
# turned them off). clang's allocations gain (a kernel file under the
# sanitizers 7.5 -> 7.1 s), and ccache's, which reads every object it stores
# or returns into a fresh buffer. The test runs keep the system's default.
build_env=(env "GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1")

# The legs make the same reference data: the first runs the scripts, the
# others copy their files (17-22 s of each leg's build on 2 cores).
shared_data=(-DKOVA_REFERENCE_DATA_CACHE="$root/build/reference-data")

# Each leg runs in timed phases; the leg's last line gives them, so a change
# that slows one phase shows in every run.
phase_times=()
phase() { # <label> <command...>
  local label=$1 start=$SECONDS; shift
  "$@"
  phase_times+=("$label $((SECONDS - start)) s")
}

# One build step: fails on a compiler warning once the build has printed
# them all (the step's output stays in <build dir>/build-step.log). ccache
# replays a cached compile's warnings, so a build from the cache is checked
# as a cold one; an incremental build checks what it compiles.
checked_build() { # <build dir> <more cmake --build arguments...>
  local log="$1/build-step.log" status=0 warnings
  "${build_env[@]}" cmake --build "$@" 2>&1 | tee "$log" || status=$?
  warnings=$(grep -c 'warning:' "$log" || true)
  if [ "$status" -eq 0 ] && [ "$warnings" -gt 0 ]; then
    echo "the build printed $warnings warning(s), above: the builds are kept warning-free" >&2
    [ "${KOVA_ALLOW_WARNINGS:-0}" = 1 ] || status=1
  fi
  return $status
}

# Configure, then build the library, the reference data and the rest (tests,
# fuzz targets, examples) as three phases. The benchmarks are configured but
# not built here: the legs stay within a two-core machine's time budget, and
# `cmake --build build/native` builds them beside the rest.
configure_and_build() { # <build dir> <cmake args...>
  local dir=$1; shift
  phase configure cmake -S "$root" -B "$dir" -G Ninja "${shared_data[@]}" "$@" > /dev/null
  phase library checked_build "$dir" -j "$jobs" --target kova_sdk kova_onnx
  phase data checked_build "$dir" -j "$jobs" --target kova_reference_data
  local rest=(src/all examples/all tests/all)
  if [ -d "$dir/fuzz" ]; then rest+=(fuzz/all); fi
  phase tests checked_build "$dir" -j "$jobs" --target "${rest[@]}"
}

# The .kova and .npy readers under libFuzzer (clang, ASan+UBSan) for a
# bounded time each. The .kova run starts from valid files of every operator
# kind and from the corpus kept in fuzz/corpus/kova (grown by long runs and
# minimised); the .npy run from fuzz/corpus/npy. Any single allocation above
# 64 MiB counts as a finding: the inputs are a few KiB.
run_fuzzer() { # <name> <fuzzer> <corpus dirs...>
  local name=$1 fuzzer=$2 seconds=${KOVA_FUZZ_SECONDS:-60}; shift 2
  echo "fuzzing the $name reader for ${seconds} s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
      -print_final_stats=1 -artifact_prefix=build/fuzz/ "$@" > "build/fuzz/$name.log" 2>&1; then
    tail -n 80 "build/fuzz/$name.log"
    echo "the fuzzer found a failing input (saved under build/fuzz/)" >&2
    return 1
  fi
  tail -n 5 "build/fuzz/$name.log"
}

# The ONNX loader and its simplification passes under libFuzzer, from one
# small model per pass (written by onnx.helper). Same limits as above.
fuzz_onnx_loader() {
  local seconds=${KOVA_ONNX_FUZZ_SECONDS:-30}
  rm -rf build/fuzz/onnx-seeds && mkdir -p build/fuzz/onnx-corpus
  /usr/bin/python3 fuzz/make_onnx_seeds.py build/fuzz/onnx-seeds
  echo "fuzzing the ONNX loader for ${seconds} s"
  if ! build/sanitize/fuzz/kova_fuzz_onnx_load -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/onnx- build/fuzz/onnx-corpus build/fuzz/onnx-seeds > build/fuzz/onnx-fuzz.log 2>&1; then
    tail -n 80 build/fuzz/onnx-fuzz.log
    echo "the ONNX fuzzer found a failing input (saved under build/fuzz/)" >&2
    return 1
  fi
  tail -n 5 build/fuzz/onnx-fuzz.log
}

# Each fuzzer is one process on one core: the three run side by side, so on a
# two-core machine the phase takes little more than the longest of them. Each
# one's report goes to its own file, printed in order once all have ended.
fuzz_all() {
  rm -rf build/fuzz/seeds && mkdir -p build/fuzz/seeds build/fuzz/corpus build/fuzz/npy-corpus
  build/sanitize/fuzz/kova_fuzz_model_seeds build/fuzz/seeds
  # New inputs go to the first directory only: the kept corpora stay as committed.
  run_fuzzer model build/sanitize/fuzz/kova_fuzz_model_load build/fuzz/corpus build/fuzz/seeds fuzz/corpus/kova \
    > build/fuzz/model.report 2>&1 &
  local model=$!
  run_fuzzer npy build/sanitize/fuzz/kova_fuzz_npy_load build/fuzz/npy-corpus fuzz/corpus/npy \
    > build/fuzz/npy.report 2>&1 &
  local npy=$!
  fuzz_onnx_loader > build/fuzz/onnx.report 2>&1 &
  local onnx=$! status=0
  wait $model || status=1
  wait $npy || status=1
  wait $onnx || status=1
  cat build/fuzz/model.report build/fuzz/npy.report build/fuzz/onnx.report
  return $status
}

# The tests that run threads: pool and loops, allocators and shared
# counts, the app monitor under concurrent use.
tsan_filter='KvParallel.*:KvMemory.*:KvFixedSizeAllocator.*:KvStackedAllocator.*:KvWorkspaceAllocator.*'
tsan_filter+=':KvStorageManager.*:KvRefCounted*:KvSmartPointer*:AppleAppMonitor.*:KvInterThread*:UPosixThread.*'

# The ARM primitives, kernels and the models on them, all threaded through the
# parallel loops.
tsan_arm_areas='^(ArmPP|ArmBLAS|ArmCNN|ArmRNN|ArmDIP|ArmKernels|DNNInference)$'
tsan_arm_targets=(kova_test_ArmPP kova_test_ArmBLAS kova_test_ArmCNN kova_test_ArmRNN kova_test_ArmDIP
                  kova_test_ArmKernels kova_test_DNNInference)

# The cortex-a57 run (plain ARMv8.0-A) is for the code behind the CPU feature
# bits: the areas holding fp16, dot-product and i8mm paths or choosing by those
# bits, plus one end-to-end model on the reference kernels. Nothing else can
# reach extension instructions: check-isa-isolation.sh proves it on the objects.
a57_areas='^(Foundation|FoundationNeon|ArmPP|ArmBLAS|ArmCNN|DNNInferenceModel)$'

# The areas of the ARM primitives, whose kernels hold code that only g++
# compiles (asm forms clang does not take, g++-only ordering barriers, loop
# hints): the aarch64 leg runs them on the g++ build too, under both
# processor models (all three are behind the feature bits as well). The
# other compiler-dependent code (the quantiser's scalar loops) is not ARM's:
# the native leg runs g++'s form.
gxx_areas='^(ArmPP|ArmBLAS|ArmCNN)$'
gxx_targets=(kova_test_ArmPP kova_test_ArmBLAS kova_test_ArmCNN)

run_leg() {
  local leg=$1 start=$SECONDS
  phase_times=()
  echo "=== leg: $leg"
  case $leg in
    native)
      configure_and_build build/native -DCMAKE_BUILD_TYPE=Release
      phase "test run" ctest --test-dir build/native -j "$jobs" --output-on-failure --no-tests=error --timeout 600 ;;
    sanitize)
      # clang: libFuzzer comes with it, so the fuzz targets build here beside
      # the tests, from the same library objects. A build folder configured
      # earlier with another compiler cannot be switched in place: start over.
      if [ -f build/sanitize/CMakeCache.txt ] &&
         ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build/sanitize/CMakeCache.txt; then
        rm -rf build/sanitize
      fi
      configure_and_build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DKOVA_SANITIZE=ON -DKOVA_FUZZ=ON -DKOVA_BUILD_BENCH=OFF
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        phase "test run" ctest --test-dir build/sanitize -j "$jobs" --output-on-failure --no-tests=error --timeout 900
      phase fuzzing fuzz_all ;;
    tsan)
      # Only the executables of the threaded code: the foundation tests, the
      # Metal alarm clocks' (on the driver wing alone), whose run fails on a
      # thread left unjoined (the sanitizer's thread-leak report at exit), and
      # the ARM areas, whose cases ask for up to 4 threads: the process maximum
      # of the parallel loops is raised to 4 for their run.
      phase configure cmake -S "$root" -B build/tsan -G Ninja "${shared_data[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKOVA_SANITIZE_THREAD=ON -DKOVA_BUILD_BENCH=OFF > /dev/null
      phase library checked_build build/tsan -j "$jobs" --target kova_sdk kova_onnx
      phase tests checked_build build/tsan -j "$jobs" --target kova_test_Foundation kova_test_DriverMetalClock \
        "${tsan_arm_targets[@]}"
      local tsan_options="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-concurrentqueue.supp"
      TSAN_OPTIONS="$tsan_options" \
        phase "test run" build/tsan/tests/Foundation/kova_test_Foundation --gtest_filter="$tsan_filter"
      TSAN_OPTIONS="$tsan_options" \
        phase "test run (alarm clocks)" build/tsan/tests/Driver/Metal/Clock/kova_test_DriverMetalClock
      TSAN_OPTIONS="$tsan_options" KOVA_TEST_MAX_THREADS=4 \
        phase "test run (ARM areas)" ctest --test-dir build/tsan -j "$jobs" --output-on-failure --no-tests=error \
        --timeout 900 -L "$tsan_arm_areas" ;;
    aarch64)
      # g++: the library, the ISA check, the hot-loop report and the ARM
      # primitive areas under the emulator. Built without the precompiled
      # header, so no source can lean on its includes.
      phase "configure (g++)" cmake -S "$root" -B build/aarch64 -G Ninja "${shared_data[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" -DKOVA_BUILD_BENCH=OFF \
        -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON > /dev/null
      phase "library (g++)" checked_build build/aarch64 -j "$jobs" --target kova_sdk kova_onnx
      phase "ISA check (g++)" isa_check build/aarch64 kova_sdk kova_onnx
      phase "hot-loop self-test" "$root/scripts/hot-loops.py" --self-test
      phase "hot loops (g++)" hot_loops build/aarch64
      phase "tests (g++)" checked_build build/aarch64 -j "$jobs" --target "${gxx_targets[@]}"
      KOVA_QEMU_CPU=max phase "test run (g++, max)" ctest --test-dir build/aarch64 -j "$jobs" --output-on-failure \
        --no-tests=error --timeout 900 -L "$gxx_areas"
      KOVA_QEMU_CPU=cortex-a57 phase "test run (g++, cortex-a57)" ctest --test-dir build/aarch64 -j "$jobs" \
        --output-on-failure --no-tests=error --timeout 900 -L "$gxx_areas"
      # clang: everything, and the tests under the emulator. The headers a
      # precompiled header can reach (the primitives' and those of the wings
      # below them) compile on their own, with the phones' compiler and the
      # arm64 flags (cmake/KovaHeaderCheck.cmake).
      configure_and_build build/aarch64-clang -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-clang.cmake" -DKOVA_BUILD_BENCH=OFF \
        -DKOVA_HEADER_CHECK=ON -DKOVA_HEADER_CHECK_WINGS="kova_foundation;kova_blas;kova_armpp"
      phase "ISA check" isa_check build/aarch64-clang
      phase "hot loops" hot_loops build/aarch64-clang
      # The cross build registers only the tests that run under the emulator,
      # one per area (the model the cortex-a57 run repeats is in its area).
      KOVA_QEMU_CPU=max phase "test run (max)" ctest --test-dir build/aarch64-clang -j "$jobs" --output-on-failure \
        --no-tests=error --timeout 900 -LE '^DNNInferenceModel$'
      echo "--- the feature-gated areas and one model again on a plain ARMv8.0-A processor (cortex-a57)"
      KOVA_QEMU_CPU=cortex-a57 phase "test run (cortex-a57)" ctest --test-dir build/aarch64-clang -j "$jobs" \
        --output-on-failure --no-tests=error --timeout 900 -L "$a57_areas" ;;
    *) echo "unknown leg: $leg" >&2; exit 2 ;;
  esac
  local summary
  summary=$(printf '%s, ' "${phase_times[@]}")
  echo "=== leg $leg done in $((SECONDS - start)) s (${summary%, })"
}

# The check first proves on a small fixture that it catches a shared inline
# copy, then checks the build's objects (those of the targets given, or all).
isa_check() { # <build dir> [target...]
  "$root/scripts/check-isa-isolation.sh" --self-test
  "$root/scripts/check-isa-isolation.sh" "$@"
}

# The multiply-accumulate loops of the primitives' arm64 objects, read off
# the objects the build's current commands make: fails when a named register
# tile keeps a vector on the stack in such a loop (a spill, a value kept
# around an inner loop or across passes, an accumulator array walked at
# every step, a value kept behind a pointer), or when a pattern saying where
# a tile is matches no function. The leg first runs the report's self-test
# once: small hand-written functions and build folders, each run with every
# rule of the analysis and again with the rule it guards switched off.
hot_loops() { # <build dir>
  "$root/scripts/hot-loops.py" --check --jobs "$jobs" "$1"
}

for leg in "${legs[@]}"; do run_leg "$leg"; done
