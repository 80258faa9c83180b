#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-run benchmark of the chunk downloader. Builds about BENCH_MIB of game-like data
# (bench/downloader_data.py; BENCH_MIX=game: textures, block-compressed textures, meshes, already
# compressed sounds, program code and text; BENCH_MIX=system: the earlier mix of program code, text
# and already compressed assets, which decodes about five times faster), packs it with "didorur-pkg pack",
# serves the pack from a static server on 127.0.0.1 and, alternating, ROUNDS times each:
#   - the ceiling: the same blobs decoded by a bare liblzma loop (RAW pieces copied), one process
#     per core, each on its share of the blobs already in memory;
#   - the downloader: downloader_run fetches, unpacks, checks and writes the whole package through
#     the launcher's pool and pipeline.
# Reports unpacked MB/s of both (best round), their ratio (target >= 0.85), the bare decode rate per
# core (unpacked bytes per CPU second of the loop, so the mix can be compared with the reference of
# about 27 MB/s per core for game data) and the downloader's peak resident memory. Other programs on
# the machine change the wall-clock rates from round to round; the CPU-time ratio (unpacked bytes
# per CPU second of the downloader, all its threads, against that of the loop) changes much less. A second reference, the same loop that also writes every decoded blob to a
# file, shows what the unavoidable file writes cost on this machine.
# Usage: bench/downloader.sh [BUILD_DIR]
# Environment: BENCH_MIX (game or system, default game), BENCH_MIB (default 1024), BENCH_LEVEL (LZMA level for packing, default 6),
# ROUNDS (default 3), CONCURRENCY (maxConcurrentDownloads, default 10), MAX_CACHED (maxCachedChunks,
# default 100), STATIC_SERVER (nginx or python; default nginx when installed: it sends files with
# sendfile and so takes less of the cores the downloader and the ceiling share), BENCH_DATA (folder to keep the generated and packed data in for later runs;
# by default a temporary folder that is removed at the end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/tools/didorur-pkg/didorur-pkg
run=$build/bench/downloader_run
baseline=$build/bench/downloader_lzma_baseline
mix=${BENCH_MIX:-game}
mib=${BENCH_MIB:-1024}
level=${BENCH_LEVEL:-6}
rounds=${ROUNDS:-3}
concurrency=${CONCURRENCY:-10}
max_cached=${MAX_CACHED:-100}
cores=$(nproc)
for binary in "$tool" "$run" "$baseline"; do
    [ -x "$binary" ] || { echo "build it first: $binary is missing" >&2; exit 1; }
done

if [ -n "${BENCH_DATA:-}" ]; then
    data=$BENCH_DATA
    mkdir -p "$data"
else
    data=$(mktemp -d "${TMPDIR:-/tmp}/didorur-downloader-bench.XXXXXX")
fi
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -f "$data/nginx.pid" ] && kill "$(cat "$data/nginx.pid")" 2>/dev/null || true
    rm -rf "$data/out" "$data"/out.*
    [ -z "${BENCH_DATA:-}" ] && rm -rf "$data"
    return 0
}
trap cleanup EXIT

case $mix in game | system) ;; *) echo "BENCH_MIX must be game or system" >&2; exit 2 ;; esac
if [ ! -f "$data/pack.done" ] || [ "$(cat "$data/pack.done")" != "$mix $mib $level" ]; then
    rm -rf "$data/source" "$data/pack"
    echo "generating $mib MiB of data ($mix mix) and packing it (LZMA level $level) ..." >&2
    python3 "$root/bench/downloader_data.py" --mix "$mix" "$data/source" "$mib"
    "$tool" pack --output "$data/pack" --version 1 --codec lzma --level "$level" --threads "$cores" "$data/source" >&2
    echo "$mix $mib $level" > "$data/pack.done"
fi

# Static server on loopback only.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server=${STATIC_SERVER:-}
if [ -z "$server" ]; then
    if command -v nginx > /dev/null; then server=nginx; else server=python; fi
fi
if [ "$server" = nginx ]; then
    . "$root/bench/nginx.sh"
    start_nginx "$data" "$data/pack" off 1
else
    python3 -m http.server --bind 127.0.0.1 --directory "$data/pack" "$port" > /dev/null 2>&1 &
    server_pid=$!
fi
for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/package.json')" 2>/dev/null && break
    sleep 0.1
done

mapfile -t blobs < <(find "$data/pack/chunks" -type f | sort)
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

run_baseline() { # [--write] prints "MB/s wall_of_slowest_process MB/s_per_cpu_second"
    local outputs=() pids=() k write=()
    for ((k = 0; k < cores; k++)); do
        local share=()
        for ((i = k; i < ${#blobs[@]}; i += cores)); do share+=("${blobs[i]}"); done
        outputs+=("$(mktemp)")
        if [ "${1:-}" = --write ]; then
            rm -rf "$data/out.$k" && mkdir -p "$data/out.$k"
            write=(--write "$data/out.$k")
        fi
        "$baseline" "${write[@]}" "${share[@]}" > "${outputs[k]}" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    local bytes=0 slowest=0 busy=0
    for file in "${outputs[@]}"; do
        bytes=$((bytes + $(field unpacked_bytes < "$file")))
        slowest=$(awk -v a="$slowest" -v b="$(field seconds < "$file")" 'BEGIN { print (b > a ? b : a) }')
        busy=$(awk -v a="$busy" -v b="$(field cpu_seconds < "$file")" 'BEGIN { print a + b }')
        rm -f "$file"
    done
    rm -rf "$data"/out.*
    # Per core: the unpacked bytes over the summed CPU seconds of all processes.
    awk -v b="$bytes" -v s="$slowest" -v t="$busy" 'BEGIN { printf "%.1f %.3f %.1f\n", b / 1e6 / s, s, b / 1e6 / t }'
}

run_downloader() { # prints the downloader's result line
    rm -rf "$data/out"
    "$run" "$data/pack/package.json" "http://127.0.0.1:$port/" "$data/out" \
        --concurrency "$concurrency" --max-cached "$max_cached"
}

best_base=0 best_write=0 best_down=0 best_core=0 best_down_cpu=0 peak=0 line=
for ((r = 1; r <= rounds; r++)); do
    read -r base_rate base_wall core_rate < <(run_baseline)
    read -r write_rate _ < <(run_baseline --write)
    line=$(run_downloader)
    down_rate=$(field unpacked_mb_per_s <<< "$line")
    rss=$(field peak_rss_mib <<< "$line")
    down_cpu=$(awk -v b="$(field unpacked_bytes <<< "$line")" -v c="$(field cpu_seconds <<< "$line")" 'BEGIN { printf "%.1f", b / 1e6 / c }')
    [ "$(field result <<< "$line")" = ok ] || { echo "downloader run failed: $line" >&2; exit 1; }
    printf 'round %d: liblzma %s MB/s (%s MB/s per CPU second, slowest process %s s), with file writes %s MB/s; downloader %s MB/s (%s MB/s per CPU second), peak RSS %s MiB\n' \
        "$r" "$base_rate" "$core_rate" "$base_wall" "$write_rate" "$down_rate" "$down_cpu" "$rss"
    best_base=$(awk -v a="$best_base" -v b="$base_rate" 'BEGIN { print (b > a ? b : a) }')
    best_core=$(awk -v a="$best_core" -v b="$core_rate" 'BEGIN { print (b > a ? b : a) }')
    best_down_cpu=$(awk -v a="$best_down_cpu" -v b="$down_cpu" 'BEGIN { print (b > a ? b : a) }')
    best_write=$(awk -v a="$best_write" -v b="$write_rate" 'BEGIN { print (b > a ? b : a) }')
    best_down=$(awk -v a="$best_down" -v b="$down_rate" 'BEGIN { print (b > a ? b : a) }')
    peak=$(awk -v a="$peak" -v b="$rss" 'BEGIN { print (b > a ? b : a) }')
done

# The written files must be the source files.
if ! diff -rq "$data/source" "$data/out" > /dev/null; then
    echo "the downloaded files differ from the packed ones" >&2
    exit 1
fi

packed=$(du -sm "$data/pack/chunks" | cut -f1)
printf 'data: %d MiB, %s mix (%d blobs, %d MiB packed, LZMA level %s); %d cores; %s server; load average: %s\n' \
    "$mib" "$mix" "${#blobs[@]}" "$packed" "$level" "$cores" "$server" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'bare liblzma decode rate per core: %s MB/s unpacked per CPU second (best of %d; reference for game data: about 27 MB/s)\n' \
    "$best_core" "$rounds"
printf 'bare liblzma, one process per core: %s MB/s unpacked (best of %d)\n' "$best_base" "$rounds"
printf 'bare liblzma writing the files too:   %s MB/s unpacked (best of %d)\n' "$best_write" "$rounds"
printf 'downloader (pool %d, maxCachedChunks %d): %s MB/s unpacked (best of %d), peak RSS %s MiB\n' \
    "$concurrency" "$max_cached" "$best_down" "$rounds" "$peak"
printf 'ratio downloader / ceiling: %.2f (target >= 0.85)\n' "$(awk -v d="$best_down" -v b="$best_base" 'BEGIN { print d / b }')"
printf 'ratio downloader / ceiling with file writes: %.2f\n' "$(awk -v d="$best_down" -v b="$best_write" 'BEGIN { print d / b }')"
printf 'CPU-time ratio (unpacked bytes per CPU second, downloader / bare liblzma): %.2f (%s against %s MB/s)\n' \
    "$(awk -v d="$best_down_cpu" -v b="$best_core" 'BEGIN { print d / b }')" "$best_down_cpu" "$best_core"
