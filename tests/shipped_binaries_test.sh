#!/usr/bin/env bash
# The plug-in binaries users get carry none of the plug-in hosting that only the tests need.
# Usage: shipped_binaries_test.sh BINARY...
set -euo pipefail

status=0
for binary in "$@"; do
    found=$(nm -C "$binary" | grep -c 'VST3PluginFormat\|LV2PluginFormat' || true)
    if ((found > 0)); then
        echo "$binary: $found symbols of JUCE's plug-in hosting"
        status=1
    fi
done
exit $status
