#!/usr/bin/env bash
# Builds the library (installing what is missing) and runs its demo program.
#
#   scripts/run.sh                      the small super-resolution network: its
#                                       .kova form, then its ONNX form twice (the
#                                       first run converts and caches, the second
#                                       loads the cache)
#   scripts/run.sh --sdk                the same network in the library's format through
#                                       the public interface, checked against the engine's
#                                       run on the ARM kernel sets
#   scripts/run.sh model.kova [args]    the demo on any model (see kova_demo's usage)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" > /dev/null
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build/native" -j "$(nproc)" --target kova_demo kova_make_sr_net > /dev/null
demo="$root/build/native/examples/kova_demo"
sdk=0
if [ "$#" -eq 1 ] && [ "$1" = "--sdk" ]; then
  sdk=1
elif [ "$#" -gt 0 ]; then
  exec "$demo" "$@"
fi

# A private folder (mode 0700) for the network, its cache and the outputs.
work=$(mktemp -d "${TMPDIR:-/tmp}/kova_demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$root/build/native/examples/kova_make_sr_net" "$work/sr_net.kova"
if [ "$sdk" -eq 1 ]; then
  echo "== the super-resolution network through the public interface"
  "$demo" "$work/sr_net.kova" --sdk --save "$work/out_sdk"
  echo
  echo "== the same network on the engine's ARM kernel sets"
  "$demo" "$work/sr_net.kova" --save "$work/out_engine"
  echo
  # Both paths run the same ARM kernels on the same seeded input; the
  # tolerance allows for another order of summation.
  /usr/bin/python3 - "$work/out_sdk" "$work/out_engine" << 'EOF'
import os, sys
import numpy as np
sdk, engine = sys.argv[1], sys.argv[2]
names = sorted(os.listdir(engine))
if names != sorted(os.listdir(sdk)):
    sys.exit("the two runs give different outputs: %s and %s" % (sorted(os.listdir(sdk)), names))
for name in names:
    a, b = np.load(os.path.join(sdk, name)), np.load(os.path.join(engine, name))
    if a.shape != b.shape:
        sys.exit("%s: shape %s through the public interface, %s on the engine" % (name, a.shape, b.shape))
    largest = float(np.max(np.abs(a.astype(np.float64) - b))) if a.size else 0.0
    if not np.allclose(a, b, rtol=1e-4, atol=1e-5):
        sys.exit("%s differs between the public interface and the engine (largest difference %g)" % (name, largest))
    print("%s: the public interface matches the engine (largest difference %g)" % (name, largest))
EOF
  exit 0
fi
echo "== the super-resolution network in the library's format"
"$demo" "$work/sr_net.kova" --save "$work/out_kova"
if /usr/bin/python3 -c "import onnx" 2> /dev/null; then
  /usr/bin/python3 "$root/examples/make_sr_net_onnx.py" "$work/sr_net.onnx"
  echo
  echo "== its ONNX form: converted, then cached"
  "$demo" "$work/sr_net.onnx" --cache "$work/cache_" --save "$work/out_onnx"
  echo
  echo "== its ONNX form again: loaded from the cache"
  "$demo" "$work/sr_net.onnx" --cache "$work/cache_"
fi
