#!/bin/sh
# Runs the MD5 benchmark and md5sum side by side over the same 256 MiB, the
# file on tmpfs so that md5sum measures hashing, not the disk.
#   bench/md5_vs_md5sum.sh [build-dir]    (default: build; built with Release is fairest)
set -eu
build=${1:-build}
bench="$build/bench/md5_bench"
[ -x "$bench" ] || { echo "no $bench: build the target md5_bench first" >&2; exit 1; }

dir=/dev/shm
[ -d "$dir" ] && [ -w "$dir" ] || dir=${TMPDIR:-/tmp}
file=$(mktemp "$dir/md5_bench.XXXXXX")
trap 'rm -f "$file"' EXIT INT TERM

ours=$("$bench" --write-buffer="$file")
theirs=$(md5sum "$file" | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || { echo "digests differ: ours $ours, md5sum $theirs" >&2; exit 1; }

# Our throughput in MiB/s, from Google Benchmark's bytes_per_second.
ours_mibs=$("$bench" --benchmark_format=csv 2>/dev/null | awk -F, '/BM_Md5_256MiB/ { printf "%.1f", $6 / 1048576 }')

# md5sum: best of three runs.
best=""
for run in 1 2 3; do
	start=$(date +%s.%N)
	md5sum "$file" >/dev/null
	end=$(date +%s.%N)
	t=$(echo "$end - $start" | bc -l)
	if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
md5sum_mibs=$(echo "256 / $best" | bc -l | awk '{ printf "%.1f", $1 }')
ratio=$(echo "$ours_mibs / $md5sum_mibs" | bc -l | awk '{ printf "%.2f", $1 }')

echo "digest of the 256 MiB: $ours (md5sum agrees)"
echo "MD5 class: $ours_mibs MiB/s"
echo "md5sum:    $md5sum_mibs MiB/s (best of 3, file on $dir)"
echo "ratio:     $ratio"
