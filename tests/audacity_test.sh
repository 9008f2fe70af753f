#!/usr/bin/env bash
# Audacity (Debian 12's 3.2, which hosts LV2 only) finds the LV2 bundle at its start and takes it for a
# valid effect, which it then lists in its Effect menu, rather than an incompatible one.
# Usage: audacity_test.sh LV2_BUNDLE PLUGIN_URI
set -u

bundle=$1
uri=$2

for program in audacity Xvfb; do
    command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed (bash build.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
export HOME="$work/home"
mkdir -p "$HOME/.lv2"
cp -r "$bundle" "$HOME/.lv2/"

source "$(dirname "$0")/xvfb.sh"
start_xvfb 1280x800
audacity=
trap 'kill "$audacity" "$xvfb" 2>/dev/null; wait; rm -rf "$work"' EXIT

audacity >"$work/audacity.txt" 2>&1 &
audacity=$!

# Audacity registers what it found once its window is up.
registry="$HOME/.config/audacity/pluginregistry.cfg"
for _ in $(seq 60); do
    grep -q "^Path=$uri$" "$registry" 2>/dev/null && break
    sleep 1
done
kill "$audacity"
wait "$audacity" 2>/dev/null

entry=$(grep -A 10 "^Path=$uri$" "$registry" 2>/dev/null)
[[ -n $entry ]] || { echo "FAILED: Audacity did not register the plug-in"; exit 1; }
grep -q '^Valid=1$' <<<"$entry" && grep -q '^Enabled=1$' <<<"$entry" \
    || { echo "FAILED: Audacity takes the plug-in for an incompatible one:"; echo "$entry"; exit 1; }
echo "PASSED"
