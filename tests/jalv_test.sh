#!/usr/bin/env bash
# Runs the built LV2 bundle in a third-party host: jalv on a JACK server with its dummy backend.
# Usage: jalv_test.sh LV2_BUNDLE PLUGIN_URI
set -u

bundle=$1
uri=$2

for program in jackd jack_wait jalv; do
    command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed (bash build.sh installs it)"; exit 77; }
done

export JACK_DEFAULT_SERVER="mqf9d-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH
LV2_PATH=$(dirname "$bundle")
log=$(mktemp -d)

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$log/jackd.txt" 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; rm -rf "$log"' EXIT

if ! timeout 10 jack_wait -w >/dev/null; then
    echo "FAILED: the JACK server did not start"; cat "$log/jackd.txt"; exit 1
fi

# jalv runs until its standard input ends, here after two seconds.
(sleep 2) | timeout 20 jalv -c mqf_9d_LowCut=3 -c mqf_9d_HiCut=7 -c mqf_9d_Z=1 -c mqf_9d_Pow=0 "$uri" >"$log/jalv.txt" 2>&1
status=$?
cat "$log/jalv.txt"

if [[ $status -ne 0 ]]; then
    echo "FAILED: jalv exited with $status"; exit 1
fi

if ! grep -q "^Plugin: *$uri" "$log/jalv.txt" || grep -qi "unknown control\|error" "$log/jalv.txt"; then
    echo "FAILED: jalv did not run the plug-in with its parameters"; exit 1
fi

echo "PASSED"
