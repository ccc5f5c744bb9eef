#!/usr/bin/env bash
# Builds the library (installing what is missing) and runs its demo program.
#
#   scripts/run.sh                      the small super-resolution network: its
#                                       .kova form, then its ONNX form twice (the
#                                       first run converts and caches, the second
#                                       loads the cache)
#   scripts/run.sh model.kova [args]    the demo on any model (see kova_demo's usage)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" > /dev/null
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build/native" -j "$(nproc)" --target kova_demo kova_make_sr_net > /dev/null
demo="$root/build/native/examples/kova_demo"
if [ "$#" -gt 0 ]; then
  exec "$demo" "$@"
fi

# A private folder (mode 0700) for the network, its cache and the outputs.
work=$(mktemp -d "${TMPDIR:-/tmp}/kova_demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$root/build/native/examples/kova_make_sr_net" "$work/sr_net.kova"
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
