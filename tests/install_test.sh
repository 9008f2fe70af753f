#!/usr/bin/env bash
# Installs the build into a staging folder as a packager does (DESTDIR), checks the tree, loads the
# installed plug-ins through the host tests' loader, and makes and inspects the Debian package and
# the tarball, with Debian's and AppStream's checks. Nothing is installed into the machine itself.
# Usage: install_test.sh BUILD_DIR PLUGIN_HOST_TESTS
set -u

build=$1
host_tests=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

for program in desktop-file-validate dpkg-deb dpkg-shlibdeps lintian appstreamcli man; do
    command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed (bash build.sh installs it)"; exit 77; }
done

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr/local >/dev/null || fail "cmake --install"
prefix="$stage/root/usr/local"

for path in lib/vst3/MQF-9D.vst3/Contents/x86_64-linux/MQF-9D.so lib/vst3/MQF-9D.vst3/Contents/Resources/MQF-9D.pdf \
            lib/lv2/MQF-9D.lv2/libMQF-9D.so lib/lv2/MQF-9D.lv2/manifest.ttl lib/lv2/MQF-9D.lv2/MQF-9D.pdf \
            bin/mqf-9d bin/mqf9d-render share/applications/mqf-9d.desktop share/icons/hicolor/256x256/apps/mqf-9d.png \
            share/doc/mqf-9d/MQF-9D.pdf share/doc/mqf-9d/LICENSE share/man/man1/mqf-9d.1.gz share/man/man1/mqf9d-render.1.gz \
            share/metainfo/com.queltaudio.mqf9d.metainfo.xml; do
    [[ -e $prefix/$path ]] || fail "not installed: $path"
done

for program in bin/mqf-9d bin/mqf9d-render; do
    [[ -x $prefix/$program ]] || fail "not executable: $program"
done

desktop-file-validate "$prefix/share/applications/mqf-9d.desktop" || fail "desktop entry"

# Each manual page reads without a warning, and the renderer's names every option its --help names.
for page in mqf-9d mqf9d-render; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >"$stage/$page.txt")
    [[ -z $warnings ]] || fail "manual page $page: $warnings"
done
for option in $("$prefix/bin/mqf9d-render" --help | grep -oE '^  (-h, )?--[a-z-]*' | grep -oE -- '--[a-z-]*$'); do
    grep -qF -- "$option" "$stage/mqf9d-render.txt" || fail "the renderer's manual page lacks $option"
done
grep -q "^MQF-9D 3.0.0 " "$stage/mqf-9d.txt" || fail "the application's manual page names no version"

# The installed bundles load and run in a host.
mkdir -p "$stage/home"
HOME="$stage/home" MQF9D_VST3_BUNDLE="$prefix/lib/vst3/MQF-9D.vst3" MQF9D_LV2_BUNDLE="$prefix/lib/lv2/MQF-9D.lv2" \
    "$host_tests" --gtest_filter='Built/PluginBinary.namesItselfAndOffersTheFourChoiceParameters/*:Built/PluginBinary.lowCutAttenuatesAsTheNetworkSays/*' \
    >"$stage/host.txt" 2>&1 || { cat "$stage/host.txt"; fail "the installed bundles in a host"; }

(cd "$stage" && cpack --config "$build/CPackConfig.cmake" -B "$stage/packages" >"$stage/cpack.txt" 2>&1) || { cat "$stage/cpack.txt"; fail "cpack"; }
deb=$(ls "$stage"/packages/*.deb 2>/dev/null | head -1)
tgz=$(ls "$stage"/packages/*.tar.gz 2>/dev/null | head -1)

if [[ -z $deb || -z $tgz ]]; then
    fail "cpack made no .deb or no .tar.gz"
else
    [[ $(dpkg-deb -f "$deb" Package) == mqf-9d ]] || fail "package name"
    [[ $(dpkg-deb -f "$deb" Version) == 3.0.0 ]] || fail "package version"
    [[ $(dpkg-deb -f "$deb" Section) == sound ]] || fail "package section"
    dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "dependencies not computed"
    dpkg-deb -f "$deb" Depends | grep -q 'libx11-6' || fail "X11 not among the dependencies"
    dpkg-deb -f "$deb" Description | grep -q 'passive program filter' || fail "description"
    contents=$(dpkg-deb -c "$deb")
    for path in ./usr/lib/vst3/MQF-9D.vst3/Contents/x86_64-linux/MQF-9D.so ./usr/lib/lv2/MQF-9D.lv2/manifest.ttl \
                ./usr/bin/mqf-9d ./usr/share/doc/mqf-9d/MQF-9D.pdf ./usr/share/doc/mqf-9d/LICENSE \
                ./usr/share/man/man1/mqf9d-render.1.gz ./usr/share/metainfo/com.queltaudio.mqf9d.metainfo.xml; do
        grep -q " $path\$" <<<"$contents" || fail "not in the package: $path"
    done
    tar tzf "$tgz" | grep -q 'lib/lv2/MQF-9D.lv2/libMQF-9D.so$' || fail "not in the tarball: the LV2 bundle"
    # Debian's own checks, every warning included.
    lintian --fail-on error,warning "$deb" >"$stage/lintian.txt" 2>&1 || { cat "$stage/lintian.txt"; fail "lintian"; }
    # What software centres read: the metainfo, and the desktop entry it launches, as the package lays them.
    dpkg-deb -x "$deb" "$stage/unpacked"
    appstreamcli validate-tree --no-net --pedantic "$stage/unpacked" >"$stage/appstream.txt" 2>&1 \
        || { cat "$stage/appstream.txt"; fail "AppStream metadata"; }
fi

[[ $status == 0 ]] && echo "installed tree, host, package and tarball as expected"
exit $status
