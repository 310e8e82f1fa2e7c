#!/usr/bin/env bash
# Installs what the Windows cross-build and its Wine tests need and is missing: Debian's
# mingw-w64 (posix threads), static zlib for mingw, Wine and Xvfb; then builds static libpng,
# libjpeg-turbo and single-precision FFTW with mingw from Debian's own source packages into a
# cache that later runs reuse (ORBO_MINGW_PREFIX, see windows-env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-tools libz-mingw-w64-dev
    wine wine64
    xvfb xauth x11-apps imagemagick
    dpkg-dev python3
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing from Debian: ${missing[*]}"
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

. scripts/windows-env.sh
prefix="$ORBO_MINGW_PREFIX"
libs=(libpng16.a libjpeg.a libfftw3f.a)
have_all=1
for l in "${libs[@]}"; do
    [ -f "$prefix/lib/$l" ] || have_all=0
done
[ -f "$prefix/include/jpegint.h" ] || have_all=0
if [ "$have_all" = 1 ]; then
    exit 0
fi

# Debian's source packages: add deb-src lines beside the deb lines when none are enabled.
if ! apt-get source --print-uris libpng1.6 > /dev/null 2>&1; then
    echo "Enabling Debian's source packages"
    src=/etc/apt/sources.list.d/orbo-debian-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | grep -v '^#' | $sudo tee "$src" > /dev/null
    else
        grep -E '^deb https?://[^ ]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
            | $sudo tee /etc/apt/sources.list.d/orbo-debian-src.list > /dev/null
    fi
    $sudo apt-get update -qq
fi

jobs=$(nproc)
host=x86_64-w64-mingw32
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix"
log="$prefix/build.log"
: > "$log"

# Debian's source package, unpacked without Debian's patches (they serve Debian's own
# builds). Newest version first; a security update may list a source the mirror lacks.
fetch() {
    local versions v
    versions=$(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -r -V)
    for v in $versions; do
        rm -f "$work"/*.dsc
        if (cd "$work" && apt-get source -qq --download-only "$1=$v" >> "$log" 2>&1); then
            dpkg-source -x --skip-patches "$(ls "$work"/*.dsc | head -1)" "$work/$1" >> "$log" 2>&1 \
                || { cat "$log"; exit 1; }
            return 0
        fi
    done
    echo "No source package of $1 could be fetched from Debian"; cat "$log"; exit 1
}

toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"
# Through ccache as the project's own build, so that a lost cache rebuilds quickly.
launcher=()
cc=$host-gcc-posix
if command -v ccache > /dev/null; then
    export CCACHE_BASEDIR="$work" # the sources unpack to a new directory each time
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cc="ccache $cc"
fi

if [ ! -f "$prefix/lib/libpng16.a" ]; then
    echo "Building static libpng for Windows (Debian source)"
    fetch libpng1.6
    cmake -S "$work/libpng1.6" -B "$work/png-build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DORBO_MINGW_PREFIX="$prefix" \
        "${launcher[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        >> "$log" 2>&1 || { cat "$log"; exit 1; }
    ninja -C "$work/png-build" -j"$jobs" install >> "$log" 2>&1 || { tail -50 "$log"; exit 1; }
fi

if [ ! -f "$prefix/lib/libjpeg.a" ] || [ ! -f "$prefix/include/jpegint.h" ]; then
    echo "Building static libjpeg-turbo for Windows (Debian source)"
    fetch libjpeg-turbo
    cmake -S "$work/libjpeg-turbo" -B "$work/jpeg-build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DORBO_MINGW_PREFIX="$prefix" \
        "${launcher[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
        -DWITH_SIMD=OFF \
        >> "$log" 2>&1 || { cat "$log"; exit 1; }
    ninja -C "$work/jpeg-build" -j"$jobs" install >> "$log" 2>&1 || { tail -50 "$log"; exit 1; }
    # JUCE compiles its JPEG code with JPEG_INTERNALS, which reads jpegint.h.
    cp "$work/libjpeg-turbo/jpegint.h" "$prefix/include/"
    # jconfig.h leaves `boolean` to <rpcndr.h> when <windows.h> came first, but JUCE reads
    # the header inside a namespace of its own and names jpeglibNamespace::boolean; the type
    # is unsigned char either way, so it is declared always.
    sed -i '/#ifndef __RPCNDR_H__/,/#endif/{/#ifndef __RPCNDR_H__/d;/#endif/d}' "$prefix/include/jconfig.h"
fi

if [ ! -f "$prefix/lib/libfftw3f.a" ]; then
    echo "Building static single-precision FFTW for Windows (Debian source)"
    fetch fftw3
    (cd "$work/fftw3" \
        && ./configure --host=$host --prefix="$prefix" --enable-float --enable-static \
            --disable-shared --disable-fortran --disable-doc --with-our-malloc \
            --enable-sse --enable-sse2 --enable-avx --disable-dependency-tracking \
            CC="$cc" CFLAGS="-O3" \
        && make -j"$jobs" && make install) >> "$log" 2>&1 || { tail -50 "$log"; exit 1; }
fi
echo "Windows dependencies in $prefix"
