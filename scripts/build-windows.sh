#!/usr/bin/env bash
# Cross-builds the Windows x64 plug-in, its test programs and tools into build-win (Release),
# installing what is missing first. Targets may be named; the default is all of them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-windows.sh
. scripts/windows-env.sh

# Libraries found in another prefix (an older recipe's) must be looked up again.
if [ -f build-win/CMakeCache.txt ] \
    && ! grep -qx "ORBO_MINGW_PREFIX:UNINITIALIZED=$ORBO_MINGW_PREFIX" build-win/CMakeCache.txt; then
    rm build-win/CMakeCache.txt
fi
cmake -S . -B build-win -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DORBO_MINGW_PREFIX="$ORBO_MINGW_PREFIX" > build-win.configure.log 2>&1 \
    || { cat build-win.configure.log; exit 1; }
ninja -C build-win "$@"
