#!/usr/bin/env bash
# Checks that no code built for an instruction-set extension can be reached by
# the ARMv8.0-A baseline through the linker's choice of a shared copy.
#
# Code that needs half-precision arithmetic, the dot product, i8mm or the
# CRC and cryptographic instructions lives in *_fp16.cpp, *_dotprod.cpp,
# *_i8mm.cpp and *_crypto.cpp files, compiled with the
# extension's -march flags and reached only after the CPU feature bits say
# so. An inline function of a shared header (a template, an inline helper, a
# NEON wrapper, a std:: template instantiated there) that such a file emits
# out of line becomes a weak symbol in a COMDAT group. When a baseline object
# of the same program emits the same symbol, the linker keeps one copy, and
# when it keeps the extension's copy a plain ARMv8.0-A processor stops on an
# illegal instruction in code that was never meant to be gated.
#
# The check reads compile_commands.json of an aarch64 build, finds every
# object compiled from a gated source (library and tests) and every object
# built with an -march/-mcpu other than the baseline's, lists the weak and
# unique functions and the code COMDAT groups each gated object defines, and
# fails when an object built for another instruction set (the baseline or
# another extension) defines the same symbol. Weak data is left aside: it
# holds no instruction. Functions that pick an extension for themselves
# (__attribute__((target))) inside baseline files are not this check's
# concern: their helpers are inlined or built for the baseline.
#
# Usage: scripts/check-isa-isolation.sh [--list] <aarch64 build dir> [target...]
#        scripts/check-isa-isolation.sh --self-test
# --list prints each gated object with the symbols it was checked for. The
# targets (default: all) pick the objects checked, e.g. only the library's.
# Exit status: 0 isolated, 1 a shared symbol (or no gated object at all),
# 2 usage or a build that cannot be read.
set -euo pipefail

prog=check-isa-isolation
tool_prefix=${KOVA_CROSS_PREFIX:-aarch64-linux-gnu-}
nm_tool=${tool_prefix}nm
readelf_tool=${tool_prefix}readelf
cxxfilt_tool=${tool_prefix}c++filt
gated_name_re='_(fp16|dotprod|i8mm|crypto)\.(c|cc|cpp|cxx)$'

die() { echo "$prog: $*" >&2; exit 2; }

self_test() {
  local cxx=${tool_prefix}g++ dir status out
  command -v "$cxx" > /dev/null || die "self-test needs $cxx"
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  # A header helper and a std:: template that both a gated file and a
  # baseline file emit out of line: the faults the check exists for.
  cat > "$dir/Shared.h" << 'EOF'
#include <cstdint>
#include <vector>
inline __attribute__((noinline)) uint32_t MixBits(uint32_t x) { return (x ^ (x >> 7)) * 0x9E3779B1u; }
EOF
  cat > "$dir/Kernel_fp16.cpp" << 'EOF'
#include "Shared.h"
void KernelHalf(std::vector<uint16_t>& out, uint32_t x) { out.push_back(uint16_t(MixBits(x))); }
EOF
  cat > "$dir/Baseline.cpp" << 'EOF'
#include "Shared.h"
void Baseline(std::vector<uint16_t>& out, uint32_t x) { out.push_back(uint16_t(MixBits(x) + 2)); }
EOF
  # The mend: the gated file's helper has internal linkage.
  cat > "$dir/KernelLocal_fp16.cpp" << 'EOF'
#include <cstdint>
namespace {
__attribute__((noinline)) uint32_t MixBits(uint32_t x) { return (x ^ (x >> 7)) * 0x9E3779B1u; }
}
uint32_t KernelHalfLocal(uint32_t x) { return MixBits(x) + 1; }
EOF
  write_fixture() { # <case dir> <source:march>...
    local case_dir=$1 entry source march sep=""; shift
    mkdir -p "$case_dir"
    {
      echo "["
      for entry in "$@"; do
        source=${entry%%:*}; march=${entry#*:}
        "$cxx" -O2 -march=armv8-a "-march=$march" -c "$dir/$source" -o "$case_dir/$source.o"
        printf '%s{"directory": "%s", "command": "%s -O2 -march=armv8-a -march=%s -o %s.o -c %s", "file": "%s"}\n' \
          "$sep" "$case_dir" "$cxx" "$march" "$source" "$dir/$source" "$dir/$source"
        sep=","
      done
      echo "]"
    } > "$case_dir/compile_commands.json"
  }
  expect() { # <wanted status> <pattern the output must hold> <case dir>
    local want=$1 pattern=$2 case_dir=$3
    status=0
    out=$("$0" "$case_dir" 2>&1) || status=$?
    if [ "$status" -ne "$want" ] || ! grep -q -- "$pattern" <<< "$out"; then
      echo "$out"
      echo "$prog: self-test FAILED on $(basename "$case_dir"): exit $status, wanted $want and \"$pattern\"" >&2
      exit 1
    fi
  }
  write_fixture "$dir/shared" Kernel_fp16.cpp:armv8.2-a+fp16 Baseline.cpp:armv8-a
  expect 1 "MixBits(unsigned int)" "$dir/shared"
  expect 1 "std::vector<unsigned short, std::allocator<unsigned short> >::_M_realloc_insert" "$dir/shared"
  write_fixture "$dir/local" KernelLocal_fp16.cpp:armv8.2-a+fp16 Baseline.cpp:armv8-a
  expect 0 "1 ISA-gated object" "$dir/local"
  write_fixture "$dir/none" Baseline.cpp:armv8-a
  expect 1 "no ISA-gated object" "$dir/none"
  echo "$prog: self-test passed (a shared inline helper and a std:: instantiation are caught, an internal one passes, no gated object fails)"
}

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
[ $# -ge 1 ] || die "usage: $0 [--list] <aarch64 build dir> [target...] | --self-test"
if [ "$1" = --self-test ]; then
  self_test
  exit 0
fi

build=$(cd "$1" 2> /dev/null && pwd) || die "no build directory $1"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(all)
db="$build/compile_commands.json"
[ -f "$db" ] || die "$db is missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS)"
for tool in "$nm_tool" "$readelf_tool" "$cxxfilt_tool"; do
  command -v "$tool" > /dev/null || die "$tool not found (binutils-aarch64-linux-gnu)"
done
start=$(date +%s.%N)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One line per compiled object: <object>\t<instruction set>\t<source>. The
# instruction set is the last -march/-mcpu of the command (the last wins).
/usr/bin/python3 - "$db" > "$tmp/objects" << 'EOF'
import json, os, shlex, sys
for entry in json.load(open(sys.argv[1])):
    args = entry.get("arguments") or shlex.split(entry["command"])
    directory = entry["directory"]
    output, isa = entry.get("output"), "default"
    for i, arg in enumerate(args):
        if arg == "-o" and i + 1 < len(args):
            output = args[i + 1]
        elif arg.startswith(("-march=", "-mcpu=")):
            isa = arg
    if not output or not output.endswith((".o", ".obj")):
        continue  # precompiled headers and the like
    if "_header_check.dir/" in output:
        continue  # the header check's units (KOVA_HEADER_CHECK): never linked
    source = os.path.normpath(os.path.join(directory, entry["file"]))
    print("%s\t%s\t%s" % (os.path.normpath(os.path.join(directory, output)), isa, source))
EOF
# Only the objects the targets make: a library left out of the default target
# (built only for the test areas that link it, none on this leg) is in the
# compilation database but in none of the build's programs.
if [ -f "$build/build.ninja" ]; then
  ninja -C "$build" -t commands "${targets[@]}" | grep -o -- ' -o [^ ]*\.o' | sed "s|^ -o |$build/|" | sort -u > "$tmp/built"
  awk -F'\t' 'NR == FNR { built[$1] = 1; next } built[$1]' "$tmp/built" "$tmp/objects" > "$tmp/objects.built"
  mv "$tmp/objects.built" "$tmp/objects"
fi
total=$(wc -l < "$tmp/objects")
[ "$total" -gt 0 ] || die "$db lists no object"

# The baseline is the instruction set of the sources not named as gated.
baseline=$(awk -F'\t' -v re="$gated_name_re" '$3 !~ re { n[$2]++ }
  END { for (k in n) if (n[k] > best) { best = n[k]; isa = k } print isa }' "$tmp/objects")
[ -n "$baseline" ] || die "no baseline object in $db"
awk -F'\t' -v re="$gated_name_re" -v base="$baseline" '$3 ~ re || $2 != base' "$tmp/objects" > "$tmp/gated"
if [ ! -s "$tmp/gated" ]; then
  echo "$prog: FAIL: no ISA-gated object (*_fp16, *_dotprod, *_i8mm, *_crypto, or a non-baseline -march) in $build;" \
    "is this an aarch64 build, and does the search still match the build's layout?" >&2
  exit 1
fi
# A gated file compiled with the baseline's flags means the per-file flags
# were lost (or this is not an aarch64 build): nothing would be isolated.
lost=$(awk -F'\t' -v base="$baseline" '$2 == base { print "  " $3 }' "$tmp/gated")
if [ -n "$lost" ]; then
  echo "$prog: FAIL: gated sources compiled with the baseline's ${baseline#-*=} flags:" >&2
  echo "$lost" >&2
  exit 1
fi
missing=$(cut -f1 "$tmp/objects" | while read -r object; do [ -f "$object" ] || echo "  $object"; done)
[ -z "$missing" ] || die "objects not built yet (build first):
$missing"

# What each gated object emits for sharing: its weak and unique functions
# and the signatures of its COMDAT groups that hold code. Weak data (vtables,
# type information, guard variables, DW.ref.__gxx_personality_v0) holds no
# instruction: any copy the linker keeps is as good as another. Nor does
# clang's __clang_call_terminate, which every object with a noexcept cleanup
# emits: two calls (__cxa_begin_catch, std::terminate) whatever the target.
: > "$tmp/shared"
data_symbols=0
while IFS=$'\t' read -r object isa source; do
  "$readelf_tool" -s -g -W "$object" > "$tmp/readelf" || die "$readelf_tool failed on $object"
  awk -v o="$object" -v i="$isa" -v counts="$tmp/data-count" '
    /^COMDAT group section/ {
      group = $0; sub(/^[^`]*`[^\047]*\047 \[/, "", group); sub(/\] contains .*$/, "", group); next
    }
    group != "" && /^ *\[ *[0-9]+\] +\.text/ { code[group] = 1; next }
    /^ *[0-9]+: / && $(NF-1) != "UND" && ($5 == "WEAK" || $5 == "UNIQUE") {
      if ($4 == "FUNC" || $4 == "GNU_IFUNC") code[$NF] = 1; else data[$NF] = 1
    }
    END {
      for (s in code) if (s != "__clang_call_terminate") print o "\t" i "\t" s
      n = 0; for (s in data) if (!(s in code)) n++
      print n >> counts
    }' "$tmp/readelf" >> "$tmp/shared"
done < "$tmp/gated"
[ -f "$tmp/data-count" ] && data_symbols=$(awk '{ n += $1 } END { print n + 0 }' "$tmp/data-count")
symbols=$(wc -l < "$tmp/shared")

# Which objects define those symbols: only objects whose bytes hold one of
# the names can, so a plain text search picks the few to read with nm.
: > "$tmp/defined"
if [ "$symbols" -gt 0 ]; then
  cut -f3 "$tmp/shared" | sort -u > "$tmp/names"
  # One output file per process: parallel writers to one pipe mix lines.
  cut -f1 "$tmp/objects" | xargs -P "$(nproc)" -n 64 sh -c \
    'grep -l -a -F -f "$0" "$@" > "'"$tmp"'/grep.$$"; [ $? -le 1 ]' "$tmp/names" \
    || die "searching the objects failed"
  cat "$tmp"/grep.* > "$tmp/candidates"
  if [ -s "$tmp/candidates" ]; then
    xargs -P "$(nproc)" -n 16 sh -c \
      'exec "$0" -A --defined-only -g "$@" > "'"$tmp"'/nm.$$" 2> "'"$tmp"'/nm-err.$$"' "$nm_tool" \
      < "$tmp/candidates" || die "$nm_tool failed: $(cat "$tmp"/nm-err.* | head -5)"
    cat "$tmp"/nm.* | awk '{ sub(/:[^:]*$/, "", $1); print $1 "\t" $(NF-1) "\t" $NF }' > "$tmp/defined"
  fi
fi

# A shared symbol is a fault when an object built for another instruction
# set defines it too.
awk -F'\t' 'FILENAME == ARGV[1] { isa[$1] = $2; next }
  FILENAME == ARGV[2] { def[$3] = def[$3] $1 "\n"; next }
  {
    split(def[$3], owners, "\n"); others = ""; n = 0
    for (k in owners) if (owners[k] != "" && isa[owners[k]] != $2) {
      if (n < 3) others = others (n ? ", " : "") owners[k] " [" substr(isa[owners[k]], index(isa[owners[k]], "=") + 1) "]"
      n++
    }
    if (n) print $1 "\t" $3 "\t" others (n > 3 ? " and " (n - 3) " more" : "")
  }' "$tmp/objects" "$tmp/defined" "$tmp/shared" > "$tmp/faults"

elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
gated_count=$(wc -l < "$tmp/gated")
if [ -s "$tmp/faults" ]; then
  count=$(wc -l < "$tmp/faults")
  echo "$prog: FAIL: $count weak/COMDAT symbol(s) of ISA-gated objects are also defined by objects built" \
    "for another instruction set; the linker may keep the extension's copy for every caller."
  echo "Give the gated file's helpers internal linkage, or move them out of the gated file."
  current=""
  cut -f2 "$tmp/faults" | "$cxxfilt_tool" > "$tmp/demangled"
  paste "$tmp/faults" "$tmp/demangled" | sort | while IFS=$'\t' read -r object symbol others demangled; do
    if [ "$object" != "$current" ]; then
      current=$object
      echo "  ${object#"$build"/}"
    fi
    echo "    $symbol"
    echo "      $demangled"
    echo "      also defined by: ${others//"$build"\//}"
  done
  exit 1
fi
if [ "$list" -eq 1 ]; then
  while IFS=$'\t' read -r object isa source; do
    echo "${object#"$build"/} [${isa#-*=}]"
    awk -F'\t' -v o="$object" '$1 == o { print $3 }' "$tmp/shared" | sort | "$cxxfilt_tool" | sed 's/^/  /'
  done < "$tmp/gated"
fi
echo "$prog: OK: $gated_count ISA-gated object(s), $symbols weak/COMDAT code symbol(s) checked against $total" \
  "objects, none defined for another instruction set ($data_symbols weak data symbol(s) left aside; ${elapsed} s)"
