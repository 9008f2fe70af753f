#!/usr/bin/env bash
# Sessions saved in Ardour 7 (headless, through its Lua interpreter, on a JACK server with its dummy
# backend) reopen as they were saved, with the plug-in unmodified where it was saved unmodified.
# Usage: ardour_session_test.sh VST3_BUNDLE LV2_BUNDLE LV2_URI
set -u

vst3=$1
lv2=$2
uri=$3
source "$(dirname "$0")/ardour/setup.sh"

# VST3: "Telephone", then "600 Ohm"; Ardour selects its last preset again before it restores the state.
session="$work/vst3-changed"
if ardour create_session.lua vst3-changed SESSION_DIR="$session" PLUGIN_TYPE=VST3 PLUGIN_ID=$vst3_id SET_Z=1 \
    && ardour reopen_session.lua vst3-changed-reopened SESSION_DIR="$session" PLUGIN_TYPE=VST3; then
    [[ $(parameters "$work/vst3-changed-reopened.txt") == "1.0 0.89999997615814 0.0 1.0" ]] \
        || fail "VST3: reopened as $(parameters "$work/vst3-changed-reopened.txt"), not On, 1500 CPS, 1.5 KCS, 600 Ohm"
fi

# VST3: "Telephone" unmodified, saved and reopened as Ardour wrote it.
session="$work/vst3-unchanged"
if ardour create_session.lua vst3-unchanged SESSION_DIR="$session" PLUGIN_TYPE=VST3 PLUGIN_ID=$vst3_id; then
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
