#!/usr/bin/env bash
# A long search, beside the test command's fixed run: a seed of its own, printed so that a find can
# be replayed, and a corpus kept in the build folder from one run to the next, grown from the seeds.
# A failing input lands in build-fuzz/tests/fuzz/crashes: add it to regressions/NAME with the fix.
# Usage: tests/fuzz/long_run.sh NAME [SECONDS [SEED]]   (NAME: fuzz_audio_file, fuzz_state, fuzz_settings)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
name=${1:?"Usage: $0 NAME [SECONDS [SEED]]"}
seconds=${2:-600}
seed=${3:-$(($(od -An -N4 -tu4 /dev/urandom) % 2147483646 + 1))}
build="$(cd "$here/../.." && pwd)/build-fuzz/tests/fuzz"
corpus="$build/corpus/$name"

[[ -x $build/$name ]] || { echo "$build/$name is not built: bash build.sh test builds it"; exit 1; }
mkdir -p "$corpus" "$build/crashes"
echo "$name: seed $seed for $seconds s, corpus $corpus"

options=(-seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$build/crashes/$name-")
[[ -f $here/$name.dict ]] && options+=(-dict="$here/$name.dict")
cd "$build"
exec "./$name" "${options[@]}" "$corpus" "$here/seeds/$name"
