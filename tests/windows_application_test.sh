#!/usr/bin/env bash
# Starts the Windows application under Wine on an X server of its own and photographs its window.
# Usage: windows_application_test.sh EXE WINEPREFIX SCREENSHOT
set -u

exe=$1
export WINEPREFIX=$2
screenshot=$3

for program in Xvfb xdotool import convert; do
    command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed (bash build.sh installs it)"; exit 77; }
done

source "$(dirname "$0")/xvfb.sh"
start_xvfb 1600x900
trap '/usr/lib/wine/wineserver -k; kill "$xvfb"; wait' EXIT
export WINEDEBUG=-all

/usr/lib/wine/wine64 "$exe" >/dev/null 2>&1 &

window=
for _ in $(seq 60); do
    window=$(xdotool search --onlyvisible --name '^MQF-9D$' 2>/dev/null | head -1)
    [[ -n $window ]] && break
    sleep 1
done

if [[ -z $window ]]; then
    echo "FAILED: no window named MQF-9D within a minute"; exit 1
fi

# The first drawing of the pictures and the font.
sleep 3
eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p "$(dirname "$screenshot")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$screenshot"
echo "Window: ${WIDTH}x${HEIGHT}, photographed in $screenshot"

# The editor is 1280 by 266 pixels at 100 %, under the application's title bar and notice.
if ((WIDTH < 1280 || HEIGHT < 266)); then
    echo "FAILED: the window is smaller than the editor"; exit 1
fi

# A drawn panel has light and dark parts; an undrawn window is one flat colour.
spread=$(convert "$screenshot" -colorspace Gray -format '%[fx:standard_deviation]' info:)
if ! awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }'; then
    echo "FAILED: the window looks undrawn (grey spread $spread)"; exit 1
fi

echo "PASSED"
