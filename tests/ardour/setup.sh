# Sourced by the Ardour tests: a home of their own holding the bundles (the VST3 scanned as Ardour's
# window would), a JACK server with its dummy backend, and `ardour SCRIPT NAME [VAR=VALUE...]`, which
# runs a script of tests/ardour headless. Expects $vst3, $lv2 and any further $programs.
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scanner=/usr/lib/ardour7/ardour-vst3-scanner

for program in jackd jack_wait ardour7-lua "$scanner" ${programs:-}; do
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
cleanup() { kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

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

vst3_id=ABCDEF019182FAEB51656C744D713964
