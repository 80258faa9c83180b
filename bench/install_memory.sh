#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Peak resident memory and wall time of fresh installs with "didorur-pkg install", served by nginx
# on 127.0.0.1 from the page cache. With BEFORE=/path/to/another/didorur-pkg the two programs run
# alternately on the same package in the same session, so that a change can be judged against the
# load of the moment; the ratios are after / before.
# Usage: bench/install_memory.sh [BUILD_DIR]
# Environment: BENCH_MIB (package size, default 1024), CODEC (pack codec, default lzma), RUNS
#              (installs per program, default 3), SETTINGS (a settings file to use instead of the
#              default settings with the IPv4 mode off), BEFORE, KEEP=1 keeps the work folder,
#              WORK=FOLDER works there and reuses a package packed there by an earlier run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/tools/didorur-pkg/didorur-pkg
mib=${BENCH_MIB:-1024}
codec=${CODEC:-lzma}
runs=${RUNS:-3}
before=${BEFORE:-}
[ -x "$tool" ] || { echo "build didorur-pkg first: $tool is missing" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "$before is not a program" >&2; exit 1; }
for command in nginx python3; do
    command -v "$command" >/dev/null || { echo "$command is missing (scripts/deps.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing" >&2; exit 1; }

work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/install-memory.XXXXXX")}
[ -z "${WORK:-}" ] || KEEP=1
www=$work/www
mkdir -p "$www"
cleanup() {
    stop_nginx "$work"
    [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
. "$root/bench/nginx.sh"

if [ ! -f "$www/pkg/package.json" ]; then
    echo "generating $mib MiB of game-like data in $work" >&2
    python3 "$root/bench/gamedata.py" "$work/src" "$mib"
    echo "packing (codec $codec)" >&2
    "$tool" pack --output "$www/pkg" --version 1 --codec "$codec" "$work/src" > /dev/null
fi
rm -f "$work/results.txt"

start_nginx "$work" "$www"
url=http://127.0.0.1:$port
settings=${SETTINGS:-$work/launchersettings.ini}
if [ -z "${SETTINGS:-}" ]; then
    # The compiled-in settings, with the IPv4 probe off so that nothing leaves the machine.
    sed 's/^ipV4Mode=true$/ipV4Mode=false/' "$root/launcher/resources/settings/launchersettings.ini" > "$settings"
    grep -qx 'ipV4Mode=false' "$settings" || { echo "could not turn the IPv4 mode off" >&2; exit 1; }
fi
cat "$www"/pkg/chunks/* > /dev/null

install_once() { # label program: one fresh install, appends "label seconds kib" to the results
    local label=$1 program=$2
    rm -rf "$work/game"
    sync
    /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$program" install --settings "$settings" "$url/pkg/package.json" \
        "$work/game" > "$work/$label.out" 2> "$work/$label.err" || {
        echo "$label failed:" >&2; tail -5 "$work/$label.err" >&2; exit 1; }
    echo "$label $(awk '{ printf "%s %s %.2f", $1, $2, $3 + $4 }' "$work/time.txt")" >> "$work/results.txt"
    echo "  $label: $(cut -d' ' -f1 "$work/time.txt") s, $(cut -d' ' -f2 "$work/time.txt") KiB peak" >&2
}
for ((run = 1; run <= runs; run++)); do
    echo "run $run of $runs" >&2
    [ -z "$before" ] || install_once before "$before"
    install_once after "$tool"
done

median() { # label column: the median of a column of one program's runs
    awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$work/results.txt" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '\npackage: %.0f MiB of data, %.0f MiB of blobs, codec %s; %d cores; load average %s\n' \
    "$(du -sm "$work/src" | cut -f1)" "$(du -sm "$www/pkg/chunks" | cut -f1)" "$codec" "$(nproc)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %12s %12s %14s\n' program "seconds" "CPU s" "peak MiB"
for label in before after; do
    [ "$label" = before ] && [ -z "$before" ] && continue
    printf '%-8s %12s %12s %14.0f\n' "$label" "$(median "$label" 2)" "$(median "$label" 4)" \
        "$(awk -v k="$(median "$label" 3)" 'BEGIN { print k / 1024 }')"
done
if [ -n "$before" ]; then
    ratio() { awk -v a="$(median after "$1")" -v b="$(median before "$1")" 'BEGIN { printf "%.2f", a / b }'; }
    printf 'after / before (medians of %d runs each): time %s, CPU time %s, peak memory %s\n' \
        "$runs" "$(ratio 2)" "$(ratio 4)" "$(ratio 3)"
fi
