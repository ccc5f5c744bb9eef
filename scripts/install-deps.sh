#!/usr/bin/env bash
# Installs what the build and the three test legs need, from Debian's packages
# only. Does nothing when everything is already there.
set -euo pipefail

native_packages=(
  cmake ninja-build g++ ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsimde-dev libconcurrentqueue-dev libopenblas-dev
  libprotobuf-dev protobuf-compiler libonnx-dev
  python3-numpy python3-onnx libonnx-testdata
  g++-aarch64-linux-gnu qemu-user
  clang libclang-rt-14-dev lld llvm-14 graphviz
)
arm64_packages=(
  libc6:arm64 libstdc++6:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
  libopenblas-dev:arm64 libprotobuf-dev:arm64
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for pkg in "${native_packages[@]}" "${arm64_packages[@]}"; do
  # A package installed for both architectures prints one status per architecture.
  dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -qx "install ok installed" || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  as_root dpkg --add-architecture arm64
fi
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -q
as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
