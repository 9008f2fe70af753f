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

# Xvfb picks a free display itself and names it once it takes connections.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
audacity=
trap 'kill "$audacity" "$xvfb" 2>/dev/null; wait; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || { echo "FAILED: Xvfb did not start"; exit 1; }
export DISPLAY=":$(<"$work/display")"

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
