#!/usr/bin/env bash
# Validates the built LV2 bundle's metadata against the LV2 schemas (Debian's lv2-dev) with
# sord_validate (Debian's sordi).
# Usage: lv2_metadata_test.sh LV2_BUNDLE
set -u

bundle=$1
schemas=/usr/lib/lv2

command -v sord_validate >/dev/null || { echo "SKIPPED: sord_validate is not installed (bash build.sh installs it)"; exit 77; }
command -v lv2_validate >/dev/null || { echo "SKIPPED: lv2_validate is not installed (bash build.sh installs it)"; exit 77; }
command -v lv2info >/dev/null || { echo "SKIPPED: lv2info is not installed (bash build.sh installs it)"; exit 77; }
[[ -d $schemas/core.lv2 ]] || { echo "SKIPPED: no LV2 schemas in $schemas"; exit 77; }

files=("$schemas"/schemas.lv2/{rdf,rdfs,owl,xsd,doap,foaf,dcs,dct}.ttl "$schemas"/core.lv2/lv2core.ttl)
for extension in atom ui urid options state presets units port-props patch parameters buf-size time midi event \
                 port-groups resize-port instance-access; do
    files+=("$schemas/$extension.lv2/$extension.ttl")
done

# One line per report: the message and the three terms it names.
errors() { grep -A3 '^error' | grep -v '^--' | paste -d ' ' - - - - | tr -s ' \t' ' '; }

# lv2:enumeration is a port property in the schema, but JUCE's LV2 hosting offers a parameter's
# steps by their names only where the parameter carries it (getInfoForPatchParameter in
# juce_LV2PluginFormat.cpp asks for lv2:portProperty lv2:enumeration): the four stepped parameters
# keep it for JUCE-based hosts, and nothing else may be reported, by sord_validate with the schemas
# or by lv2_validate (Debian's lv2-dev) with every installed one.
known='Subject not in domain <http://lv2plug.in/ns/lv2core#Port> .* http://lv2plug.in/ns/lv2core#portProperty http://lv2plug.in/ns/lv2core#enumeration'
status=0
for validator in "sord_validate ${files[*]}" lv2_validate; do
    report=$($validator "$bundle"/*.ttl 2>&1 | errors)
    enumerations=$(grep -c "$known" <<<"$report")
    others=$(grep -v "$known" <<<"$report" | grep -c .)

    if [[ $others != 0 || $enumerations -gt 4 ]]; then
        echo "FAILED: ${validator%% *} reports:"; echo "$report"; status=1
    fi
done

dsp=$(cat "$bundle/dsp.ttl")
grep -q 'lv2:minorVersion 3 ;' <<<"$dsp" && grep -q 'lv2:microVersion 0 ;' <<<"$dsp" || { echo "FAILED: the LV2 version is not 3.0"; status=1; }
grep -q 'foaf:mbox' <<<"$dsp" && { echo "FAILED: the maintainer has a mailbox"; status=1; }
grep -q 'foaf:name "Quelt Audio"' <<<"$dsp" || { echo "FAILED: the maintainer is not named"; status=1; }
# The values are declared as the plug-in sends them (floats), and the steps as an enumeration.
[[ $(grep -c 'rdfs:range atom:Float ;' <<<"$dsp") == 4 ]] || { echo "FAILED: not all four parameters are floats"; status=1; }
[[ $(grep -c 'lv2:portProperty lv2:enumeration ;' <<<"$dsp") == 4 ]] || { echo "FAILED: not all four parameters are enumerations"; status=1; }

# Hosts file the plug-in by the class lilv gives it, read beside the installed schemas.
class=$(LV2_PATH="$(dirname "$bundle"):$schemas" lv2info "$(sed -n 's/^<\(.*\)>$/\1/p' "$bundle/manifest.ttl" | head -1)" | sed -n 's/^\tClass: *//p')
[[ $class == "Filter Plugin" ]] || { echo "FAILED: lv2info gives the class \"$class\", not \"Filter Plugin\""; status=1; }

[[ $status == 0 ]] && echo "PASSED: sord_validate and lv2_validate report only the enumerations, and the plug-in is a filter"
exit $status
