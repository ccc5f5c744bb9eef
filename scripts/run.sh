#!/usr/bin/env bash
# Builds the library (installing what is missing) and runs its demo program.
#
#   scripts/run.sh                      the small super-resolution network: its
#                                       .kova form, then its ONNX form (the same
#                                       weights) twice (the first run converts and
#                                       caches, the second loads the cache); each
#                                       ONNX run's output is checked against the
#                                       .kova run's
#   scripts/run.sh --sdk                the same network in the library's format through
#                                       the public interface, checked against the engine's
#                                       run on the ARM kernel sets
#   scripts/run.sh model.kova [args]    the demo on any model (see kova_demo's usage)
#
# The checks (scripts/compare-outputs.py) allow for fp32 sums taken in another
# order and print the largest difference; the script fails when outputs differ.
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
compare="$root/scripts/compare-outputs.py"
"$root/build/native/examples/kova_make_sr_net" "$work/sr_net.kova" --weights "$work/weights"
if [ "$sdk" -eq 1 ]; then
  echo "== the super-resolution network through the public interface"
  "$demo" "$work/sr_net.kova" --sdk --save "$work/out_sdk"
  echo
  echo "== the same network on the engine's ARM kernel sets"
  "$demo" "$work/sr_net.kova" --save "$work/out_engine"
  echo
  # Both paths run the same ARM kernels on the same seeded input.
  echo "== the two outputs"
  /usr/bin/python3 "$compare" "$work/out_engine" "$work/out_sdk" \
    --names "the engine's run" "the public interface's run"
  exit 0
fi
echo "== the super-resolution network in the library's format"
"$demo" "$work/sr_net.kova" --save "$work/out_kova"
if /usr/bin/python3 -c "import onnx" 2> /dev/null; then
  # The ONNX form takes the .kova network's weights: the outputs must agree.
  /usr/bin/python3 "$root/examples/make_sr_net_onnx.py" "$work/sr_net.onnx" --weights "$work/weights"
  echo
  echo "== its ONNX form: converted, then cached"
  "$demo" "$work/sr_net.onnx" --cache "$work/cache_" --save "$work/out_onnx"
  echo
  echo "== its ONNX form again: loaded from the cache"
  "$demo" "$work/sr_net.onnx" --cache "$work/cache_" --save "$work/out_onnx_cached"
  echo
  echo "== the outputs of the three runs"
  /usr/bin/python3 "$compare" "$work/out_kova" "$work/out_onnx" --names "the .kova run" "the converted ONNX run"
  /usr/bin/python3 "$compare" "$work/out_kova" "$work/out_onnx_cached" --names "the .kova run" "the cached ONNX run"
else
  echo
  echo "(the ONNX form is skipped: Python's onnx module is missing)"
fi
