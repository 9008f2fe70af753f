#!/usr/bin/env bash
# A factory preset picked in Ardour 7's window for the VST3 plug-in, as a user picks it: Ardour's
# GUI on an X server of its own, driven by mouse and keyboard. Ardour must still respond (it saves
# the session on Ctrl+S), save the preset unmodified with the program's values, and reopen it so.
# Usage: ardour_gui_test.sh VST3_BUNDLE LV2_BUNDLE SCREENSHOT
set -u

vst3=$1
lv2=$2
screenshot=$3
programs="ardour Xvfb xdotool import"
source "$(dirname "$0")/ardour/setup.sh"
mkdir -p "$(dirname "$screenshot")"

session="$work/gui"
ardour create_session.lua gui-created SESSION_DIR="$session" PLUGIN_TYPE=VST3 PLUGIN_ID=$vst3_id NO_PRESET=1 || exit 1

source "$(dirname "$0")/xvfb.sh"
start_xvfb 1600x1000
gui=
trap 'kill -9 "$gui" 2>/dev/null; kill "$xvfb" 2>/dev/null; cleanup' EXIT

# Ardour's welcome wizard shows once for each user; this one has seen it.
mkdir -p "$HOME/.config/ardour7"
touch "$HOME/.config/ardour7/.a7"
command ardour -n "$session/session.ardour" >"$work/ardour.txt" 2>&1 &
gui=$!

# Waits up to $2 seconds for a window whose name matches $1, and prints its id.
window() {
    for _ in $(seq "$2"); do
        xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep . && return 0
        sleep 1
    done
    return 1
}

# Clicks at a point of a window, in its own coordinates (there is no window manager to move them).
click() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; }

fail_here() {
    fail "$*"
    import -window root "$screenshot"
    tail -20 "$work/ardour.txt"
    exit 1
}

# The engine dialog: the running JACK server ("JACK" is the second audio system offered).
setup=$(window '^Audio/MIDI Setup$' 60) || fail_here "no engine dialog"
click "$setup" 285 49
sleep 1
xdotool key Down Return
sleep 2
# "Connect to JACK", at the dialog's corner once it has its new size; again while nothing opens.
editor=
for _ in 1 2 3; do
    read -r width height < <(xdotool getwindowgeometry --shell "$setup" | awk -F= '/WIDTH|HEIGHT/ { printf "%s ", $2 }')
    click "$setup" $((width - 69)) $((height - 31))
    editor=$(window 'session - Ardour$' 30) && break
done
[[ -n $editor ]] || fail_here "the session did not open"
sleep 3

# The mixer, then the plug-in's own window from a double click on it in the track's strip; again
# while the window does not show.
xdotool windowfocus "$editor" key alt+m
plugin=
for _ in 1 2 3; do
    sleep 2
    xdotool mousemove --window "$editor" 322 206 click --repeat 2 --delay 80 1
    plugin=$(window '^Track: MQF-9D' 10) && break
done
[[ -n $plugin ]] || fail_here "the plug-in's window did not open"
sleep 2

# The window's preset menu, then its third entry.
click "$plugin" 1029 16
sleep 2
click "$plugin" 1033 74
sleep 2
import -window root "$screenshot"

saved=$(stat -c %Y "$session/session.ardour")
sleep 1
xdotool windowfocus "$editor" key ctrl+s
for _ in $(seq 20); do
    [[ $(stat -c %Y "$session/session.ardour") != "$saved" ]] && break
    sleep 1
done
[[ $(stat -c %Y "$session/session.ardour") != "$saved" ]] || fail_here "Ardour stopped responding after the preset was picked"

grep -q 'last-preset-label="Telephone"' "$session/session.ardour" || fail "the session names no preset \"Telephone\""
[[ $(modified "$session/session.ardour") == 0 ]] || fail "the saved session marks the preset as modified"
kill -9 "$gui"

if ardour reopen_session.lua gui-reopened SESSION_DIR="$session" PLUGIN_TYPE=VST3; then
    [[ $(parameters "$work/gui-reopened.txt") == "1.0 0.89999997615814 0.0 0.0" ]] \
        || fail "reopened as $(parameters "$work/gui-reopened.txt"), not \"Telephone\""
    [[ $(modified "$session/reopened.ardour") == 0 ]] || fail "the reopened session marks the preset as modified"
fi

((failures == 0)) && echo "PASSED"
exit $((failures != 0))
