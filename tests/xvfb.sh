# Sourced by the tests that need an X server of their own. start_xvfb WIDTHxHEIGHT starts Xvfb on a
# display it picks itself, exports DISPLAY once the server takes connections, and sets $xvfb to its
# process, which the caller stops.
start_xvfb() {
    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do
        [[ -s $display_file ]] && break
        sleep 0.1
    done
    [[ -s $display_file ]] || { rm -f "$display_file"; echo "FAILED: Xvfb did not start"; exit 1; }
    export DISPLAY=":$(<"$display_file")"
    rm -f "$display_file"
}
