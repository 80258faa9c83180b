#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-run comparison of "didorur-pkg install" / "verify" against their peers on the same data,
# everything served by nginx on 127.0.0.1 from the page cache:
#   fresh install         vs  casync extract (HTTP store)
#   1 MiB changed update  vs  zsync (the changed file, seeded with the old one) and casync extract --seed
#   full scan update      vs  openssl dgst -sha256 over the same files, one after another
#   verification          vs  openssl dgst -sha256 over the same files, one after another (and,
#                             for the floor of the machine, the same spread over all cores)
# Prints wall times, ratios of wall times, CPU times (user + system), peak resident memory
# (GNU time's maximum RSS) and the bytes each run read from the installed files (didorur-pkg
# counts them; a peer reads the files it hashes or seeds from whole).
#
# BENCH=many runs the same on a package of BENCH_FILES (default 20000) files of 4 to 64 KiB plus
# three large archives of BENCH_MIB MiB together (default 256).
#
# BENCH=link instead installs game-like data (bench/downloader_data.py) through one link shared by
# all connections (bench/ratelimit_proxy.py, a token bucket on 127.0.0.1 in front of nginx) at each
# of LINK_SPEEDS (default "100M 1G"; bits per second) and on plain loopback: "didorur-pkg install"
# of the package packed with --codec lzma, deflate, auto and auto --link-speed 1G, and casync
# extract of the same files, each fresh. It reports the wall time, the bytes fetched, the link's
# lower bound (bytes fetched / rate), the decode time of the package's pieces on all cores
# (bench/decode_time.py) and the ratios to the larger of the two bounds and to casync.
# Usage: bench/install_bench.sh [BUILD_DIR]
# Environment: BENCH_MIB (package size, default 1024), CODEC (pack codec, default lzma as publishers ship;
#              "variants" packs --variants lzma,deflate),
#              KEEP=1 keeps the work folder; BENCH=link with LINK_SPEEDS and ROUNDS (default 1:
#              runs of each case per link, each round one case later in the order, the best one
#              counts), WORK=FOLDER (work there and reuse
#              the data and packages an earlier link run left there) and PREPARE_ONLY=1 (stop once
#              the packages are packed, so that the timed runs can follow on a quiet machine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/tools/didorur-pkg/didorur-pkg
mib=${BENCH_MIB:-1024}
[ "${BENCH:-}" = many ] && mib=${BENCH_MIB:-256}
files_many=${BENCH_FILES:-20000}
codec=${CODEC:-lzma}
[ -x "$tool" ] || { echo "build didorur-pkg first: $tool is missing" >&2; exit 1; }
for command in nginx casync zsync zsyncmake openssl python3; do
    command -v "$command" >/dev/null || { echo "$command is missing (scripts/deps.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing" >&2; exit 1; }

work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/install-bench.XXXXXX")}
[ -z "${WORK:-}" ] || KEEP=1
www=$work/www
mkdir -p "$www"
# Runs keep the speeds they measured for the next run (rememberSpeeds) here, not in the user's folders.
export XDG_DATA_HOME=$work/data
proxy_pid=
cleanup() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
    stop_nginx "$work"
    [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
. "$root/bench/nginx.sh"

write_settings() { # the launcher's settings for every run; IPv4 mode off, so no probe leaves loopback
    cat > "$work/launchersettings.ini" <<'EOF'
[DIRECTORIES]
packages=packages
settingsTarget=DidorurOnlineClient_Data/Data/Settings
[FILES]
packageFile=package.json
partialPackageFile=partial-package.json
assetFile=assets.json
accountGroupFile=accountgroup.json
[OPTIONS]
maxCachedChunks=100
maxConcurrentDownloads=10
skipVerification=true
fastScan=true
rememberSpeeds=true
ipV4Mode=false
configurationTransportTimeOut=2000
chunkTransportTimeOut=120000
retries=5
EOF
    settings=$work/launchersettings.ini
}

if [ "${BENCH:-}" = link ]; then
    . "$root/bench/install_bench_link.sh"
    exit 0
fi

echo "generating $mib MiB of game-like data in $work" >&2
if [ "${BENCH:-}" = many ]; then
    python3 "$root/bench/gamedata.py" "$work/src" "$mib" many "$files_many"
else
    python3 "$root/bench/gamedata.py" "$work/src" "$mib"
fi
find "$work/src" -type f | sort > "$work/files.txt"
bytes=$(xargs -a "$work/files.txt" -d '\n' cat | wc -c)

measure() { # name command...: runs the command, appends "name seconds kib" to the results
    local name=$1; shift
    sync
    rm -f "$work/$name.read"
    # Wall time to the millisecond (GNU time's %e has ten: a tenth of a 0.1 s update).
    local started ended
    started=$(date +%s%N)
    DIDORUR_PKG_READ_REPORT=$work/$name.read \
        /usr/bin/time -f "%M %U %S" -o "$work/time.txt" "$@" > "$work/$name.out" 2> "$work/$name.err" || {
        echo "$name failed:" >&2; tail -5 "$work/$name.err" >&2; exit 1; }
    ended=$(date +%s%N)
    local seconds
    seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    echo "$name $seconds $(cat "$work/time.txt") $(cat "$work/$name.read" 2>/dev/null || echo -)" >> "$work/results.txt"
    echo "  $name: $seconds s, $(cut -d' ' -f1 "$work/time.txt") KiB peak" >&2
}
value() { awk -v n="$1" '$1 == n { print $2 }' "$work/results.txt"; }
memory() { awk -v n="$1" '$1 == n { printf "%.0f", $3 / 1024 }' "$work/results.txt"; }
cpu() { awk -v n="$1" '$1 == n { printf "%.2f", $4 + $5 }' "$work/results.txt"; }
# MiB read from the installed files: didorur-pkg's own count, or what a peer reads whole (argument 2).
readmib() { awk -v n="$1" -v whole="${2:-}" '$1 == n { v = ($6 == "-" ? whole : $6); if (v == "") print "-"; else printf "%.1f", v / 1048576 }' "$work/results.txt"; }
ratio() { awk -v a="$(value "$1")" -v b="$(value "$2")" 'BEGIN { printf "%.2f", a / b }'; }

pack_options=(--codec "$codec")
[ "$codec" = variants ] && pack_options=(--variants lzma,deflate)
echo "packing (${pack_options[*]})" >&2
"$tool" pack --output "$www/pkg" --version 1 "${pack_options[@]}" "$work/src" > /dev/null
casync make --store="$www/castore" "$www/v1.caidx" "$work/src" > /dev/null

start_nginx "$work" "$www" "$work/access.log"
url=http://127.0.0.1:$port
write_settings
# Warm the page cache for every run alike.
cat "$www"/pkg/chunks/* "$www"/castore/*/* "$work"/src/*/* > /dev/null 2>&1 || true

echo "fresh install" >&2
measure didorur_install "$tool" install --settings "$settings" "$url/pkg/package.json" "$work/game"
measure casync_extract casync extract --store="$url/castore" "$url/v1.caidx" "$work/casync-v1"

echo "update: 1 MiB changed in the middle of a large file" >&2
cp -a "$work/game" "$work/game-partial"
mv "$work/game-partial/package.json" "$work/game-partial/partial-package.json"
big=Data/archive1.pak
python3 - "$work/src/$big" <<'EOF'
import os, random, sys
path = sys.argv[1]
size = os.path.getsize(path)
with open(path, "r+b") as f:
    f.seek(size // 2)
    f.write(random.Random(7).randbytes(1024 * 1024))
EOF
"$tool" pack --output "$www/pkg" --version 2 "${pack_options[@]}" "$work/src" > /dev/null
casync make --store="$www/castore" "$www/v2.caidx" "$work/src" > /dev/null
cp "$work/src/$big" "$www/big-v2.pak"
(cd "$www" && zsyncmake -u "$url/big-v2.pak" -o big-v2.zsync big-v2.pak > /dev/null 2>&1)
: > "$work/access.log"
measure didorur_update_fast "$tool" install --settings "$settings" "$url/pkg/package.json" "$work/game"
fetched=$(grep -c "GET /pkg/chunks/" "$work/access.log" || true)
# The unpacked bytes of the fetched pieces: what a plan from the documents has to write.
fetched_bytes=$(python3 "$root/bench/fetched_bytes.py" "$www/pkg/package.json" "$work/access.log")
# Which stored encoding each fetched blob was (the blobs of a variants package name theirs).
fetched_codecs=$(grep -o 'GET /pkg/chunks/[^ ]*' "$work/access.log" | sed -n 's/.*\.\([a-z]*\)\.lzma$/\1/p' | sort | uniq -c | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }' || true)
measure didorur_update_full "$tool" install --settings "$settings" "$url/pkg/package.json" "$work/game-partial"
cp "$work/casync-v1/$big" "$work/zsync-seed.pak"
measure zsync_update zsync -q -i "$work/zsync-seed.pak" -o "$work/zsync-out.pak" "$url/big-v2.zsync"
measure casync_update casync extract --store="$url/castore" --seed="$work/casync-v1" "$url/v2.caidx" "$work/casync-v2"
cmp -s "$work/game/$big" "$work/src/$big" || { echo "fast update produced a wrong file" >&2; exit 1; }
cmp -s "$work/game-partial/$big" "$work/src/$big" || { echo "full-scan update produced a wrong file" >&2; exit 1; }
measure openssl_sha256 xargs -a "$work/files.txt" -d '\n' openssl dgst -sha256

echo "verification" >&2
measure didorur_verify "$tool" verify --settings "$settings" "$work/game"
measure openssl_sha256_again xargs -a "$work/files.txt" -d '\n' openssl dgst -sha256
# What hashing alone takes on every core of this machine, the floor of any verification here: the
# files dealt largest first to one list per core, each list hashed by its own openssl.
python3 - "$work/files.txt" "$(nproc)" <<'SPLIT'
import os, sys
files = [line.rstrip("\n") for line in open(sys.argv[1]) if line.strip()]
count = int(sys.argv[2])
loads = [[0, i, []] for i in range(count)]
for path in sorted(files, key=os.path.getsize, reverse=True):
    least = min(loads)
    least[0] += os.path.getsize(path)
    least[2].append(path)
for _, i, paths in loads:
    with open("%s.part%d" % (sys.argv[1], i), "w") as out:
        out.write("".join(p + "\n" for p in paths))
SPLIT
measure openssl_sha256_parallel bash -c 'for part in "$0".part*; do xargs -a "$part" -d "\n" openssl dgst -sha256 & done; wait' "$work/files.txt"

printf '\npackage: %d files, %.0f MiB, codec %s; %d cores; load average %s\n' "$(wc -l < "$work/files.txt")" \
    "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$codec" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %8s %8s %8s %10s %10s\n' run seconds ratio "CPU s" "peak MiB" "read MiB"
row() { printf '%-44s %8s %8s %8s %10s %10s\n' "$1" "$(value "$2")" "$3" "$(cpu "$2")" "$(memory "$2")" "$(readmib "$2" "${4:-}")"; }
seed=$(stat -c %s "$work/zsync-seed.pak")
row "didorur-pkg install (fresh)" didorur_install "$(ratio didorur_install casync_extract)"
row "casync extract (fresh)" casync_extract 1.00
row "didorur-pkg install (update, from the record)" didorur_update_fast "$(ratio didorur_update_fast zsync_update)"
row "zsync (update of the changed file)" zsync_update 1.00 "$seed"
row "casync extract --seed (update)" casync_update "$(ratio casync_update zsync_update)"
row "didorur-pkg install (update, full scan)" didorur_update_full "$(ratio didorur_update_full openssl_sha256)"
row "openssl dgst -sha256 (all files)" openssl_sha256 1.00 "$bytes"
row "didorur-pkg verify" didorur_verify "$(ratio didorur_verify openssl_sha256_again)"
row "openssl dgst -sha256 (all files, again)" openssl_sha256_again 1.00 "$bytes"
row "openssl, one per core (files dealt by size)" openssl_sha256_parallel "$(ratio openssl_sha256_parallel openssl_sha256_again)" "$bytes"
printf 'update from the record: %s chunk blobs fetched%s, %s MiB unpacked\n' "$fetched" "${fetched_codecs:+ ($fetched_codecs)}" \
    "$(awk -v b="$fetched_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')"
printf 'targets: fresh install of many files <= 1.2 x casync; update from the record <= 0.5 x zsync; full scan <= 1.5 x openssl; verify <= 0.6 x openssl\n'
