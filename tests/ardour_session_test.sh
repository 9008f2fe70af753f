#!/usr/bin/env bash
# Sessions saved in Ardour 7 (headless, through its Lua interpreter, on a JACK server with its dummy
# backend) reopen as they were saved, with the plug-in unmodified where it was saved unmodified.
# Usage: ardour_session_test.sh VST3_BUNDLE LV2_BUNDLE LV2_URI
set -u

vst3=$1
lv2=$2
uri=$3
scripts=$(cd "$(dirname "$0")/ardour" && pwd)
scanner=/usr/lib/ardour7/ardour-vst3-scanner

for program in jackd jack_wait ardour7-lua "$scanner"; do
    command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed (bash build.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
export HOME="$work/home" JACK_DEFAULT_SERVER="mqf9d-ardour-$$" JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
cp -r "$vst3" "$HOME/.vst3/"
cp -r "$lv2" "$HOME/.lv2/"

# Ardour keeps the module's time in its VST3 cache in whole seconds, and takes a module newer than
# its cache for a changed one, which it leaves out until scanned again in its window.
find "$HOME/.vst3" -exec touch -d "@$(($(date +%s) - 10))" {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/$(basename "$vst3")" || { echo "FAILED: Ardour's scanner"; exit 1; }

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.txt" 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; rm -rf "$work"' EXIT

if ! timeout 10 jack_wait -w >/dev/null; then
    echo "FAILED: the JACK server did not start"; cat "$work/jackd.txt"; exit 1
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Runs a script of tests/ardour for the plug-in on the session in $session; its output goes to
# $work/NAME.txt. Ardour now and then fails to register its ports on a JACK server that has just
# started (and may then crash): a second try follows, creating the session afresh.
ardour() {
    local script=$1 name=$2 status
    shift 2
    for _ in 1 2; do
        [[ $script == create_session.lua ]] && rm -rf "$session"
        env "$@" timeout 60 stdbuf -oL ardour7-lua "$scripts/$script" >"$work/$name.txt" 2>&1 && return 0
        status=$?
        grep -q "Failed to register port" "$work/$name.txt" || break
    done
    fail "$name: Ardour's script ended with $status"
    tail -20 "$work/$name.txt"
    return 1
}

modified() { grep -o 'parameter-changed-since-last-preset="[01]"' "$1" | grep -o '[01]'; }

# The parameters as Ardour reads them from the reopened VST3 plug-in, "Pow LowCut HiCut Z".
parameters() { awk '$1 == "parameter" { printf "%s%s", sep, $3; sep = " " }' "$1"; }

# VST3: "Telephone", then "600 Ohm"; Ardour selects its last preset again before it restores the state.
session="$work/vst3-changed"
if ardour create_session.lua vst3-changed SESSION_DIR="$session" PLUGIN_TYPE=VST3 PLUGIN_ID=ABCDEF019182FAEB51656C744D713964 SET_Z=1 \
    && ardour reopen_session.lua vst3-changed-reopened SESSION_DIR="$session" PLUGIN_TYPE=VST3; then
    [[ $(parameters "$work/vst3-changed-reopened.txt") == "1.0 0.89999997615814 0.0 1.0" ]] \
        || fail "VST3: reopened as $(parameters "$work/vst3-changed-reopened.txt"), not On, 1500 CPS, 1.5 KCS, 600 Ohm"
fi

# VST3: "Telephone" unmodified, saved and reopened as Ardour wrote it.
session="$work/vst3-unchanged"
if ardour create_session.lua vst3-unchanged SESSION_DIR="$session" PLUGIN_TYPE=VST3 PLUGIN_ID=ABCDEF019182FAEB51656C744D713964; then
    [[ $(modified "$session/session.ardour") == 0 ]] || fail "VST3: the saved session marks the preset as modified"
    if ardour reopen_session.lua vst3-unchanged-reopened SESSION_DIR="$session" PLUGIN_TYPE=VST3; then
        [[ $(parameters "$work/vst3-unchanged-reopened.txt") == "1.0 0.89999997615814 0.0 0.0" ]] \
            || fail "VST3: reopened as $(parameters "$work/vst3-unchanged-reopened.txt"), not \"Telephone\""
        [[ $(modified "$session/reopened.ardour") == 0 ]] || fail "VST3: the reopened session marks the preset as modified"
    fi
fi

# LV2: "Telephone" unmodified; the plug-in's state comes back byte for byte.
session="$work/lv2"
if ardour create_session.lua lv2 SESSION_DIR="$session" PLUGIN_TYPE=LV2 PLUGIN_ID="$uri" \
    && ardour reopen_session.lua lv2-reopened SESSION_DIR="$session" PLUGIN_TYPE=LV2; then
    [[ $(modified "$session/session.ardour") == 0 ]] || fail "LV2: the saved session marks the preset as modified"
    [[ $(modified "$session/reopened.ardour") == 0 ]] || fail "LV2: the reopened session marks the preset as modified"
    # Ardour writes a plug-in state of its own only when it differs from the last one saved.
    states=("$session"/plugins/*/state*/state.ttl)
    [[ ${#states[@]} -eq 1 ]] || fail "LV2: the reopened plug-in's state differs from the saved one"
fi

((failures == 0)) && echo "PASSED"
exit $((failures != 0))
