#!/usr/bin/env bash
# Runs a fuzz target once on every input that ever made it fail (regressions/NAME), then from its
# seeds (seeds/NAME, with NAME.dict where there is one) for RUNS inputs. A failing input is kept in
# CRASH_FOLDER: add it to regressions/NAME with the fix.
# Usage: run_fuzzer.sh TARGET NAME RUNS CRASH_FOLDER
set -euo pipefail

target=$1
name=$2
runs=$3
crashes=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$crashes" "$work/corpus"
export TMPDIR="$work"

regressions=("$here/regressions/$name"/*)
if [[ -e ${regressions[0]} ]]; then
    echo "Running the ${#regressions[@]} inputs that once failed"
    "$target" "${regressions[@]}"
fi

# A fixed seed and number of runs make the run the same on every machine; RUNS is tuned to take
# about a minute here. A longer search has a seed and a kept corpus of its own: long_run.sh.
options=(-seed=1 -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/$name-")
[[ -f $here/$name.dict ]] && options+=(-dict="$here/$name.dict")
"$target" "${options[@]}" "$work/corpus" "$here/seeds/$name"
