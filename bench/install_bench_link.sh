# SPDX-License-Identifier: GPL-3.0-or-later
# The link-speed part of bench/install_bench.sh (BENCH=link), sourced by it after the work folder,
# start_nginx and write_settings are set up. Every byte of every run crosses 127.0.0.1 only.
speeds=${LINK_SPEEDS:-100M 1G}
rounds=${ROUNDS:-1}
variants=(lzma deflate auto auto-1G variants)

if [ ! -f "$work/src.done" ]; then
    echo "generating $mib MiB of game-like data (bench/downloader_data.py) in $work" >&2
    rm -rf "$work/src"
    python3 "$root/bench/downloader_data.py" "$work/src" "$mib"
    touch "$work/src.done"
fi
bytes=$(find "$work/src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

declare -A decode_seconds packed_mib stored
for variant in "${variants[@]}"; do
    case $variant in
    auto-1G) options=(--codec auto --link-speed 1G) ;;
    variants) options=(--variants lzma,deflate) ;;
    *) options=(--codec "$variant") ;;
    esac
    if [ ! -f "$work/pack-$variant.done" ]; then
        echo "packing: ${options[*]}" >&2
        rm -rf "$www/$variant"
        "$tool" pack --output "$www/$variant" --version 1 "${options[@]}" "$work/src" > "$work/pack-$variant.txt"
        touch "$work/pack-$variant.done"
    fi
    stored[$variant]=$(sed -n 's/^blobs written as //p' "$work/pack-$variant.txt")
    packed_mib[$variant]=$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print("%.1f" % (sum(c["packedsize"] for c in d["chunks"]) / 1048576))' "$www/$variant/package.json")
    cat "$www/$variant"/chunks/* > /dev/null
    [ "${PREPARE_ONLY:-0}" = 1 ] || decode_seconds[$variant]=$(python3 "$root/bench/decode_time.py" "$www/$variant" | cut -d' ' -f1)
done
if [ ! -f "$work/casync.done" ]; then
    echo "casync make" >&2
    rm -rf "$www/castore" "$www/v1.caidx"
    casync make --store="$www/castore" "$www/v1.caidx" "$work/src" > /dev/null
    touch "$work/casync.done"
fi
if [ "${PREPARE_ONLY:-0}" = 1 ]; then
    echo "packages ready in $work; time them with WORK=$work BENCH=link $0" >&2
    exit 0
fi
cat "$www"/castore/*/* > /dev/null 2>&1 || true

start_nginx "$work" "$www" "$work/access.log"
write_settings

run_case() { # link rate_bits variant url: one fresh install; appends a line to links.txt
    local link=$1 rate=$2 variant=$3 url=$4 target=$work/target
    rm -rf "$target"
    : > "$work/access.log"
    sync
    if [ "$variant" = casync ]; then
        command=(casync extract --store="$url/castore" "$url/v1.caidx" "$target")
    else
        command=("$tool" install --settings "$settings" "$url/$variant/package.json" "$target")
    fi
    /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "${command[@]}" > "$work/run.out" 2> "$work/run.err" || {
        echo "$variant over $link failed:" >&2; tail -5 "$work/run.err" >&2; exit 1; }
    local fetched
    fetched=$(awk '{ s += $10 } END { print s + 0 }' "$work/access.log")
    echo "$link $rate $variant $(cat "$work/time.txt") $fetched" >> "$work/links.txt"
    # Bytes fetched per stored codec; the blobs of a variants package name theirs.
    # The run's seconds go with it, to find the codecs of the best round.
    awk -v l="$link" -v v="$variant" -v s="$(cut -d' ' -f1 "$work/time.txt")" '{ c = "?"; if ($7 ~ /\.lzma\.lzma$/) c = "lzma"; else if ($7 ~ /\.deflate\.lzma$/) c = "deflate";
        else if ($7 ~ /\.raw\.lzma$/) c = "raw"; b[c] += $10 }
        END { printf "%s %s %s", l, v, s; for (c in b) printf " %s=%.1f", c, b[c] / 1048576; printf "\n" }' "$work/access.log" >> "$work/codecs.txt"
    echo "  $link $variant: $(cut -d' ' -f1 "$work/time.txt") s, $((fetched / 1048576)) MiB fetched" >&2
}

: > "$work/links.txt"
: > "$work/codecs.txt"
for link in $speeds loopback; do
    if [ "$link" = loopback ]; then
        rate=0
        url=http://127.0.0.1:$port
    else
        rate=$(python3 -c 'import sys; t = sys.argv[1]; f = {"K": 1e3, "M": 1e6, "G": 1e9}.get(t[-1:].upper(), 1); print("%d" % (float(t[:-1] if f != 1 else t) * f))' "$link")
        rm -f "$work/proxy.port"
        python3 "$root/bench/ratelimit_proxy.py" "$link" "$port" "$work/proxy.port" &
        proxy_pid=$!
        for _ in $(seq 100); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
        [ -s "$work/proxy.port" ] || { echo "the rate-limited link did not start" >&2; exit 1; }
        url=http://127.0.0.1:$(cat "$work/proxy.port")
    fi
    echo "link $link" >&2
    # A player's launcher remembers the speeds of its own link (rememberSpeeds): each link starts
    # without any and keeps its own, so that a 1 Gbit/s run does not begin from the figures of the
    # 100 Mbit/s runs before it.
    export XDG_DATA_HOME=$work/data-$link
    rm -rf "$XDG_DATA_HOME"
    # On this kind of machine the kernel's cost of writing the installed files alternates run by
    # run, whatever is installed (0.2 against up to 1.7 s of system time for 256 MiB). Each case
    # runs twice in a row, so that one of the two has the cheap turn, and each round starts one
    # case later.
    cases=("${variants[@]}" casync)
    for round in $(seq "$rounds"); do
        for i in "${!cases[@]}"; do
            for _ in 1 2; do
                run_case "$link" "$rate" "${cases[$(((i + round - 1) % ${#cases[@]}))]}" "$url"
            done
        done
    done
    if [ -n "$proxy_pid" ]; then
        kill "$proxy_pid" 2>/dev/null || true
        wait "$proxy_pid" 2>/dev/null || true
        proxy_pid=
    fi
done

# Best round per link and case: link rate variant seconds kib user system fetched
best() { awk -v l="$1" -v v="$2" '$1 == l && $3 == v && (b == "" || $4 < b) { b = $4; line = $0 } END { print line }' "$work/links.txt"; }
field() { best "$1" "$2" | cut -d' ' -f"$3"; }
printf '\npackage: %d files, %.0f MiB of game-like data; %d cores; load average %s; best of %d round(s)\n' \
    "$(find "$work/src" -type f | wc -l)" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$(nproc)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$rounds"
for variant in "${variants[@]}"; do
    printf '%-8s packed %7s MiB, blobs %s, decode of all pieces on all cores %s s\n' "$variant" "${packed_mib[$variant]}" \
        "${stored[$variant]}" "${decode_seconds[$variant]}"
done
for link in $speeds loopback; do
    printf '\nlink %s\n%-10s %9s %8s %9s %9s %8s %9s %7s %9s\n' "$link" run "MiB got" seconds "link s" "decode s" "x bound" "x casync" "CPU s" "peak MiB"
    casync_seconds=$(field "$link" casync 4)
    for variant in "${variants[@]}" casync; do
        line=$(best "$link" "$variant")
        read -r _ rate _ seconds kib user system fetched <<< "$line"
        decode=${decode_seconds[$variant]:-0}
        awk -v v="$variant" -v r="$rate" -v s="$seconds" -v k="$kib" -v u="$user" -v y="$system" -v f="$fetched" \
            -v d="$decode" -v c="$casync_seconds" 'BEGIN {
            lower = r > 0 ? f * 8 / r : 0
            bound = lower > d ? lower : d
            printf "%-10s %9.1f %8.2f %9s %9s %8s %9.2f %7.2f %9.0f\n", v, f / 1048576, s,
                (r > 0 ? sprintf("%.2f", lower) : "-"), (v == "casync" ? "-" : sprintf("%.2f", d)),
                (bound > 0 ? sprintf("%.2f", s / bound) : "-"), s / c, u + y, k / 1024 }'
    done
done
first=${speeds%% *}
printf '\nat %s: auto / faster of lzma and deflate %s; auto / casync %s\n' "$first" \
    "$(awk -v a="$(field "$first" auto 4)" -v l="$(field "$first" lzma 4)" -v d="$(field "$first" deflate 4)" 'BEGIN { printf "%.2f", a / (l < d ? l : d) }')" \
    "$(awk -v a="$(field "$first" auto 4)" -v c="$(field "$first" casync 4)" 'BEGIN { printf "%.2f", a / c }')"
for link in $speeds loopback; do
    printf 'at %s: auto / lzma %s; auto-1G / auto %s\n' "$link" \
        "$(awk -v a="$(field "$link" auto 4)" -v l="$(field "$link" lzma 4)" 'BEGIN { printf "%.2f", a / l }')" \
        "$(awk -v a="$(field "$link" auto-1G 4)" -v l="$(field "$link" auto 4)" 'BEGIN { printf "%.2f", a / l }')"
done
for link in $speeds loopback; do
    printf 'at %s: variants / lzma %s (bytes %s); variants / deflate %s; variants / casync %s; MiB fetched per codec:%s\n' "$link" \
        "$(awk -v a="$(field "$link" variants 4)" -v l="$(field "$link" lzma 4)" 'BEGIN { printf "%.2f", a / l }')" \
        "$(awk -v a="$(field "$link" variants 8)" -v l="$(field "$link" lzma 8)" 'BEGIN { printf "%.2f", a / l }')" \
        "$(awk -v a="$(field "$link" variants 4)" -v d="$(field "$link" deflate 4)" 'BEGIN { printf "%.2f", a / d }')" \
        "$(awk -v a="$(field "$link" variants 4)" -v c="$(field "$link" casync 4)" 'BEGIN { printf "%.2f", a / c }')" \
        "$(awk -v l="$link" -v s="$(field "$link" variants 4)" '$1 == l && $2 == "variants" && $3 == s { $1 = ""; $2 = ""; $3 = ""; line = $0 } END { print line }' "$work/codecs.txt")"
done
printf 'targets for variants: at 100M at most 1.03 x lzma (time and bytes), at 1G at most 1.1 x deflate, on loopback at most 1.15 x deflate; against casync at most 0.85, 0.55, 0.3\n'
printf 'targets at 100M: auto within 1.05 x the faster of lzma and deflate, within 1.1 x its bound, at most 0.9 x casync; auto never slower than lzma\n'
