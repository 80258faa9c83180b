#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages the build, the tests, the benchmarks and the demo need.
# As root it runs apt-get; otherwise it prints the exact command and fails.
set -euo pipefail

PACKAGES=(build-essential cmake pkg-config qtbase5-dev qtbase5-dev-tools
          zlib1g-dev liblzma-dev libssl-dev libbenchmark-dev openssl nginx-light python3 xz-utils
          casync zsync time pci.ids qttools5-dev-tools clang-format fonts-liberation2 xvfb xdotool openbox imagemagick)
# scripts/fuzz also needs clang with its libFuzzer and sanitizer runtimes.
[ "${1:-}" = fuzz ] && PACKAGES+=(clang-14 libclang-rt-14-dev)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && $cmd" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
