#!/usr/bin/env bash
# Usage: mingw-image-libraries.sh PREFIX
# Debian's JUCE leaves out the libjpeg and libpng it bundles, and Debian has no MinGW build of
# either: this builds them as static libraries for Windows from Debian's own source packages, once.
set -euo pipefail

prefix=$1
stamp="$prefix/built-by-$(md5sum < "$0" | cut -c1-12)"
[[ -f "$stamp" ]] && exit 0

work="$prefix.work"
rm -rf "$work" "$prefix"
mkdir -p "$work/apt/lists/partial" "$work/apt/parts" "$work/src" "$prefix/lib" "$prefix/include"
cd "$work"

# A source list of this build's own, so that the machine's apt configuration is left as it is.
printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    > apt/parts/debian-sources.sources
touch apt/none.list
apt=(-o "Dir::Etc::SourceList=$work/apt/none.list" -o "Dir::Etc::SourceParts=$work/apt/parts"
     -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o APT::Sandbox::User="$(id -un)")
apt-get "${apt[@]}" update -qq
(cd src && apt-get "${apt[@]}" source -qq libjpeg-turbo libpng1.6 >/dev/null)

cc=x86_64-w64-mingw32-gcc-posix
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S src/libjpeg-turbo-*/ -B jpeg -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
      -DCMAKE_C_COMPILER="$cc" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release -DWITH_SIMD=0 \
      -DENABLE_SHARED=0 -DWITH_TURBOJPEG=0 -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build jpeg -j"$(nproc)" --target jpeg-static >/dev/null
cp jpeg/libjpeg.a "$prefix/lib/"
cp jpeg/jconfig.h src/libjpeg-turbo-*/{jpeglib.h,jmorecfg.h,jerror.h,jpegint.h} "$prefix/include/"
# JUCE names the library's "boolean" inside a namespace of its own, where windows.h's does not count.
printf 'typedef unsigned char boolean;\n#define HAVE_BOOLEAN\n' >> "$prefix/include/jconfig.h"

png=(src/libpng1.6-*/)
cp "$png/scripts/pnglibconf.h.prebuilt" "$prefix/include/pnglibconf.h"
cp "$png"/{png.h,pngconf.h} "$prefix/include/"
mkdir png
for source in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio \
              pngwrite pngwtran pngwutil; do
    "$cc" -O2 -I"$prefix/include" -c "$png/$source.c" -o "png/$source.o"
done
x86_64-w64-mingw32-ar rcs "$prefix/lib/libpng.a" png/*.o

rm -rf "$work"
touch "$stamp"
