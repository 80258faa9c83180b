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

seconds() { # runs "$@" with output discarded, prints the wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
best() { printf '%s\n' "$@" | sort -g | head -1; }

openssl_times=()
chunks_times=()
for ((i = 0; i < rounds; i++)); do
    openssl_times+=("$(seconds openssl dgst -sha256 "$file")")
    chunks_times+=("$(seconds "$tool" chunks "$file")")
done
o=$(best "${openssl_times[@]}")
c=$(best "${chunks_times[@]}")
printf 'file: %d MiB of random bytes; load average: %s\n' "$mib" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'openssl dgst -sha256   best %.3f s  (%s)\n' "$o" "${openssl_times[*]}"
printf 'didorur-pkg chunks     best %.3f s  (%s)\n' "$c" "${chunks_times[*]}"
printf 'ratio chunks / openssl: %.2f (target <= 1.6)\n' "$(awk -v c="$c" -v o="$o" 'BEGIN { print c / o }')"
