#!/usr/bin/env bash
# Builds the library (installing what is missing) and runs its demo program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" > /dev/null
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build/native" -j "$(nproc)" --target kova_demo > /dev/null
exec "$root/build/native/examples/kova_demo" "$@"
