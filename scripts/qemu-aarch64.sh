#!/bin/sh
# Runs an arm64 test program under qemu-user: the emulator of the aarch64
# build (cmake/toolchain-aarch64.cmake).
#   KOVA_QEMU_CPU  processor model (default "max": FP16 arithmetic, dot
#                  product and i8mm, so every kernel path runs); the test leg
#                  runs again with "cortex-a57" (plain ARMv8.0-A), where the
#                  CPU feature bits keep the extension paths out.
# -L /: the arm64 C library installed through multiarch (libc6:arm64); the
# cross toolchain's own copy hangs in pthread_create under qemu-user.
exec qemu-aarch64 -cpu "${KOVA_QEMU_CPU:-max}" -L / "$@"
