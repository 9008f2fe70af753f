#!/usr/bin/env bash
# The Windows installer under Wine, run as an administrator's "setup.exe /S" runs it: every file where
# it belongs and the uninstaller registered, the installed VST3 loaded by the Windows host tests, then
# a silent uninstall that leaves neither a file, nor a folder of ours, nor the registry entry.
# Usage: windows_installer_test.sh INSTALLER WINEPREFIX BUILT_ARTEFACTS WINDOWS_TESTS
set -u

installer=$1
export WINEPREFIX=$2
artefacts=$3
host_tests=$4
# No Linux menu entry for the Start-menu shortcut: Wine would write one into this user's home.
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
status=0
fail() { echo "FAILED: $*"; status=1; }

c="$WINEPREFIX/drive_c"
vst3="$c/Program Files/Common Files/VST3/MQF-9D.vst3"
lv2="$c/Program Files/Common Files/LV2/MQF-9D.lv2"
company="$c/Program Files/Quelt Audio"
application="$company/MQF-9D"
shortcut="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/MQF-9D.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MQF-9D'
ours=("$vst3" "$lv2" "$company" "$shortcut")

# What an earlier, stopped run left.
rm -rf "${ours[@]}"
"$wine" reg delete "$key" /f >/dev/null 2>&1

"$wine" "$installer" /S || fail "the installer exited with $?"

diff -r "$artefacts/VST3/MQF-9D.vst3" "$vst3" || fail "the VST3 bundle is not installed as built"
diff -r "$artefacts/LV2/MQF-9D.lv2" "$lv2" || fail "the LV2 bundle is not installed as built"
for file in MQF-9D.exe MQF-9D.pdf; do
    cmp -s "$artefacts/Standalone/$file" "$application/$file" || fail "not installed as built: $file"
done
for path in "$application/LICENSE.txt" "$application/Uninstall.exe" "$shortcut"; do
    [[ -f $path ]] || fail "not installed: $path"
done

registered=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
for value in "DisplayName    REG_SZ    MQF-9D" "DisplayVersion    REG_SZ    3.0.0" "Publisher    REG_SZ    Quelt Audio" \
             'QuietUninstallString    REG_SZ    "C:\Program Files\Quelt Audio\MQF-9D\Uninstall.exe" /S'; do
    grep -qF "$value" <<<"$registered" || fail "Add/Remove Programs lacks: $value"
done

MQF9D_VST3_DLL='C:\Program Files\Common Files\VST3\MQF-9D.vst3\Contents\x86_64-win\MQF-9D.vst3' \
    "$wine" "$host_tests" --gtest_filter='WindowsVst3.*' >"$WINEPREFIX/installed-host.txt" 2>&1 \
    || { cat "$WINEPREFIX/installed-host.txt"; fail "the installed VST3 in the Windows host tests"; }

# As Add/Remove Programs runs it. The uninstaller goes on from a copy of itself, after this one exits.
"$wine" 'C:\Program Files\Quelt Audio\MQF-9D\Uninstall.exe' /S || fail "the uninstaller exited with $?"
for _ in $(seq 60); do
    [[ -e "$application/Uninstall.exe" ]] || break
    sleep 1
done

for path in "${ours[@]}"; do
    [[ ! -e $path ]] || fail "left after uninstalling: $path"
done
"$wine" reg query "$key" >/dev/null 2>&1 && fail "left after uninstalling: $key"

[[ $status == 0 ]] && echo "installed, loaded and uninstalled as expected"
exit $status
