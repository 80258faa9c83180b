#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-run comparison: "didorur-pkg chunks" (cut and hash) against "openssl dgst -sha256" on the
# same file, both from the page cache, alternating, best of ROUNDS runs each (the least disturbed
# run on a shared machine). Usage: bench/chunks_vs_openssl.sh [BUILD_DIR]
# Environment: BENCH_MIB (file size, default 1024), ROUNDS (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/tools/didorur-pkg/didorur-pkg
mib=${BENCH_MIB:-1024}
rounds=${ROUNDS:-3}
[ -x "$tool" ] || { echo "build didorur-pkg first: $tool is missing" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is missing" >&2; exit 1; }

file=$(mktemp "${TMPDIR:-/tmp}/chunks-bench.XXXXXX")
trap 'rm -f "$file"' EXIT
head -c $((mib * 1024 * 1024)) /dev/urandom > "$file"
cat "$file" > /dev/null

TIMEFORMAT='%R %U %S'
measure() { # runs "$@" with output discarded, prints "wall user sys" in seconds
    { time "$@" > /dev/null 2> /dev/null; } 2>&1
}
best() { printf '%s\n' "$@" | sort -g | head -1; }

openssl_wall=() openssl_cpu=() chunks_wall=() chunks_cpu=()
for ((i = 0; i < rounds; i++)); do
    read -r w u s < <(measure openssl dgst -sha256 "$file")
    openssl_wall+=("$w") openssl_cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }')")
    read -r w u s < <(measure "$tool" chunks "$file")
    chunks_wall+=("$w") chunks_cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }')")
done
o=$(best "${openssl_wall[@]}")
c=$(best "${chunks_wall[@]}")
printf 'file: %d MiB of random bytes; %d cores; load average: %s\n' "$mib" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'openssl dgst -sha256   wall best %.3f s (%s); cpu %s s\n' "$o" "${openssl_wall[*]}" "${openssl_cpu[*]}"
printf 'didorur-pkg chunks     wall best %.3f s (%s); cpu %s s\n' "$c" "${chunks_wall[*]}" "${chunks_cpu[*]}"
printf 'ratio chunks / openssl (wall, best of %d): %.2f (target <= 1.6)\n' "$rounds" "$(awk -v c="$c" -v o="$o" 'BEGIN { print c / o }')"
