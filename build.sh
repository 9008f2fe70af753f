#!/usr/bin/env bash
# Usage: bash build.sh        build Release, install the VST3 and LV2 bundles for this user,
#                             render the demo through every factory program
#        bash build.sh test   build Release and run the whole test suite, the engine's tests built
#                             for ARM under emulation, the Windows build's tests under Wine, the
#                             in-process tests again under AddressSanitizer and ThreadSanitizer,
#                             then the fuzz targets for a minute each
set -euo pipefail

cd "$(dirname "$0")"

packages=(build-essential cmake pkg-config ccache clang-format xvfb xauth
          juce-modules-source libeigen3-dev lv2-dev libgtest-dev libgmock-dev libbenchmark-dev
          libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
          fonts-dejavu-core imagemagick xdotool jalv jackd2 ardour audacity sordi lilv-utils desktop-file-utils dpkg-dev libx11-dev
          libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev
          g++-aarch64-linux-gnu qemu-user googletest lintian liblilv-dev clang libclang-rt-14-dev libcli11-dev
          libxsimd-dev g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64
          help2man appstream nsis)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[[ -f node_modules/source-sans-pro/OTF/SourceSansPro-Regular.otf ]] || npm ci --no-audit --no-fund

# Lets ccache reuse objects across clones of the project, also those built with debug information.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# The test command turns the project's own warnings into errors; a user's build only shows them.
strict=OFF
[[ "${1:-}" == "test" ]] && strict=ON

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMQF9D_WARNINGS_AS_ERRORS=$strict
cmake --build build -j"$(nproc)"

if [[ "${1:-}" == "test" ]]; then
    ctest --test-dir build --output-on-failure -j"$(nproc)"

    # The engine and its tests built for 64-bit ARM and run under emulation.
    cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release -DMQF9D_WARNINGS_AS_ERRORS=ON
    cmake --build build-aarch64 -j"$(nproc)"
    ctest --test-dir build-aarch64 --output-on-failure -j"$(nproc)"

    # The plug-ins and the application built for 64-bit Windows, their tests run under Wine.
    cmake -S . -B build-windows --toolchain cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release -DMQF9D_WARNINGS_AS_ERRORS=ON
    cmake --build build-windows -j"$(nproc)"
    ctest --test-dir build-windows --output-on-failure -j"$(nproc)"

    for sanitizer in address thread; do
        targets=(engine_tests unit_tests editor_window_tests)
        [[ $sanitizer == address ]] && targets+=(renderer_tests)
        cmake -S . -B "build-$sanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMQF9D_SANITIZER="$sanitizer" -DMQF9D_WARNINGS_AS_ERRORS=ON
        cmake --build "build-$sanitizer" -j"$(nproc)" --target "${targets[@]}"
        ctest --test-dir "build-$sanitizer" --output-on-failure -j"$(nproc)"
    done

    # Every reader of outside input under libFuzzer (clang), AddressSanitizer and UBSan.
    cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DMQF9D_SANITIZER=address -DMQF9D_FUZZ=ON -DMQF9D_WARNINGS_AS_ERRORS=ON
    cmake --build build-fuzz -j"$(nproc)" --target fuzz_audio_file fuzz_state fuzz_settings
    ctest --test-dir build-fuzz --output-on-failure
    exit
fi

artefacts=build/MQF9D_artefacts/Release
mkdir -p ~/.vst3 ~/.lv2
rm -rf ~/.vst3/MQF-9D.vst3 ~/.lv2/MQF-9D.lv2
cp -r "$artefacts/VST3/MQF-9D.vst3" ~/.vst3/
cp -r "$artefacts/LV2/MQF-9D.lv2" ~/.lv2/
build/tools/mqf9d-render --out build/demo
echo "VST3:       $HOME/.vst3/MQF-9D.vst3"
echo "LV2:        $HOME/.lv2/MQF-9D.lv2"
echo "Standalone: $PWD/$artefacts/Standalone/MQF-9D"
echo "Renderer:   $PWD/build/tools/mqf9d-render (--help)"
echo "Demo:       $PWD/build/demo (input, one WAV and one response plot per factory program)"
echo "Manual:     $PWD/docs/MQF-9D.pdf (also inside each bundle: settings menu, \"Open Manual...\")"
