#!/bin/sh
# Compiler launcher of the targets that make or use a precompiled header:
#   ccache-pch-launcher.sh ccache <compiler> <args...>
# ccache keys a file compiled with a precompiled header on that header's
# bytes (70-130 MB with g++) and read the whole header to hash them for every
# file, hit or miss. Instead, the command that writes a header also writes its
# checksum beside it (<header>.sum), once, and the files that use it let
# ccache hash that (pch_external_checksum): the key still follows every byte
# of the header.
set -eu
out=
prev=
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out=$arg; fi
  prev=$arg
done
case $out in
  *.gch|*.pch)
    # No checksum of an older header may outlive it, even if this compile fails.
    rm -f "$out.sum"
    "$@"
    "$1" --checksum-file "$out" > "$out.sum.tmp"
    mv "$out.sum.tmp" "$out.sum" ;;
  *)
    CCACHE_PCH_EXTSUM=1 exec "$@" ;;
esac
