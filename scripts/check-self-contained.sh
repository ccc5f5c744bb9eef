#!/usr/bin/env bash
# The checkout carries every file its build, tests, benchmarks and scripts
# read: a clone in an empty folder must build and pass on its own. This check
# fails when a tracked file under CMakeLists.txt, cmake/, scripts/, tests/,
# bench/, fuzz/, examples/, src/ or .ci/ names the shared folder of a
# development machine (a "shared" folder beside the checkout, or /work/), or
# climbs above the checkout from a folder it knows: CMake's source and build
# folders, a script's own folder or the checkout's ($root), a quoted C++
# include, a Python script's own folder. Paths in test data (a hostile
# model's "sub/../../secret.bin") start from none of these and are left alone.
# Usage: scripts/check-self-contained.sh [<checkout>]   (default: this one)
#        scripts/check-self-contained.sh --self-test    (proves it on a fixture)
set -euo pipefail

areas=(CMakeLists.txt cmake scripts tests bench fuzz examples src .ci)

# The files to read: the tracked ones in a git checkout, else every file.
list_files() { # <checkout>
  local root=$1
  if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git -C "$root" ls-files -- "${areas[@]}"
  else
    (cd "$root" && for area in "${areas[@]}"; do
       if [ -e "$area" ]; then find "$area" -type f -not -path '*/build/*'; fi
     done) | sed 's|^\./||'
  fi
}

# Prints one line per fault, "<file>:<line>: <text>"; the status is 0 either way.
# Every climb is counted from its start folder: the checkout (depth 0), or the
# file's own (its depth below the checkout).
scan() { # <checkout>
  local root=$1
  # This file's own fixture plants each fault on purpose.
  list_files "$root" | grep -vx 'scripts/check-self-contained.sh' |
    (cd "$root" && xargs -r -d '\n' awk '
      function fault(text) { printf "%s:%d: %s\n", FILENAME, FNR, text }
      function climbs(text, from,   n) { n = gsub(/\.\./, "..", text); if (n > from) fault($0) }
      FNR == 1 { depth = split(FILENAME, parts, "/") - 1; indoc = 0 }
      # A Python docstring shows how to climb; it does not read anything.
      FILENAME ~ /\.py$/ {
        quotes = gsub(/"""/, "&")
        if (indoc || quotes % 2) { if (quotes % 2) indoc = !indoc; next }
      }
      /\.\.\/+shared([\/"'"'"' ]|$)|\/work\/shared/ { fault($0); next }
      {
        # The checkout: ${PROJECT_SOURCE_DIR}, ${CMAKE_SOURCE_DIR}, $root.
        line = $0
        while (match(line, /\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}(\/\.\.)+|\$root(\/\.\.)+/)) {
          climbs(substr(line, RSTART, RLENGTH), 0); line = substr(line, RSTART + RLENGTH)
        }
        # The top of the build folder: nothing above it belongs to the build.
        line = $0
        while (match(line, /\$\{(PROJECT_BINARY_DIR|CMAKE_BINARY_DIR)\}(\/\.\.)+/)) {
          climbs(substr(line, RSTART, RLENGTH), 0); line = substr(line, RSTART + RLENGTH)
        }
        # The file'"'"'s own folder (or its mirror in the build folder).
        line = $0
        while (match(line, /\$\{(CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR|CMAKE_CURRENT_BINARY_DIR)\}(\/\.\.)+|\$\(dirname "\$0"\)(\/\.\.)+|^[ \t]*#[ \t]*include[ \t]*"(\.\.\/)+|__file__\)\)(, *"\.\.")+/)) {
          climbs(substr(line, RSTART, RLENGTH), depth); line = substr(line, RSTART + RLENGTH)
        }
      }')
}

# A small checkout with one fault of each kind and the legitimate forms
# beside them: the check must name exactly the faults.
self_test() {
  local dir
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  mkdir -p "$dir/tests/Area" "$dir/src/Lib" "$dir/scripts"
  # The folder's name comes from a variable, so that this file does not
  # itself name the shared folder to a search of the checkout.
  local shared_folder=shared
  printf 'set(table "${PROJECT_SOURCE_DIR}/../%s/platform/table.tsv")\n' "$shared_folder" > "$dir/CMakeLists.txt"
  cat >> "$dir/CMakeLists.txt" <<'EOF'
set(inside "${PROJECT_SOURCE_DIR}/tests/Area/table.tsv")
EOF
  cat > "$dir/tests/Area/CMakeLists.txt" <<'EOF'
set(beside "${CMAKE_CURRENT_SOURCE_DIR}/../../data.tsv")
set(outside "${CMAKE_CURRENT_SOURCE_DIR}/../../../data.tsv")
EOF
  cat > "$dir/tests/Area/AreaTest.cpp" <<'EOF'
#include "../../src/Lib/Lib.h"
#include "../../../elsewhere/Lib.h"
const char* hostile = "sub/../../../../secret.bin";
EOF
  cat > "$dir/tests/Area/make_refs.py" <<'EOF'
"""From a script two folders deeper:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "Support"))
"""
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
EOF
  cat > "$dir/scripts/run.sh" <<'EOF'
root=$(cd "$(dirname "$0")/.." && pwd)
data="$root/../models"
EOF
  local found expected
  found=$(scan "$dir" | sed 's/: .*//' | sort)
  expected=$(printf '%s\n' CMakeLists.txt:1 scripts/run.sh:2 tests/Area/AreaTest.cpp:2 \
    tests/Area/CMakeLists.txt:2 tests/Area/make_refs.py:5 | sort)
  if [ "$found" != "$expected" ]; then
    echo "check-self-contained self-test: expected faults at" $expected "but found" $found >&2
    return 1
  fi
  echo "check-self-contained self-test: every planted path outside the checkout found, nothing else"
}

if [ "${1:-}" = --self-test ]; then
  self_test
  exit
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
faults=$(scan "$root")
if [ -n "$faults" ]; then
  printf '%s\n' "$faults"
  echo "these files read outside the checkout: a clone with nothing beside it cannot build or test" >&2
  exit 1
fi
echo "every file the build, tests and scripts read is in the checkout"
