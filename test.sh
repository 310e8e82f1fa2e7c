#!/usr/bin/env bash
# Builds and runs every test: the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the cross-thread tests under ThreadSanitizer, the whole tree
# built with Clang and its in-process tests, then the whole
# suite (unit, cross-thread, real-time, hosting and tool tests) on the Release build; then the
# Windows leg: the cross-built Windows x64 bundle and test programs under Wine
# (scripts/test-windows.sh; ORBO_WINDOWS_TESTS=0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh

jobs=$(nproc)
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Sanitizer runs print their summary only, or everything when something failed.
quiet_ctest() {
    local log="$1"; shift
    if ctest "$@" --output-on-failure > "$log" 2>&1; then
        grep -E "tests passed|tests failed" "$log"
    else
        cat "$log"
        exit 1
    fi
}
configure() { cmake -S . -B "$1" -G Ninja -Wno-dev "${@:2}" > "$1.configure.log" 2>&1 || { cat "$1.configure.log"; exit 1; }; }

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBO_SANITIZE=address,undefined
ninja -C build-asan orbo_unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    quiet_ctest build-asan.ctest.log --test-dir build-asan -j"$jobs" -L orbo_unit_tests

echo "== ThreadSanitizer"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBO_SANITIZE=thread
ninja -C build-tsan orbo_thread_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    quiet_ctest build-tsan.ctest.log --test-dir build-tsan -j"$jobs" -L orbo_thread_tests

# The whole tree (plug-in, tools, every test program, benchmarks) built with Clang as well,
# warnings as errors, so that code only GCC accepts cannot creep in; its in-process tests
# run (the hosting tests load a second bundle of the same sources and are left to the GCC
# build below). A build directory of its own keeps ccache's entries for both compilers.
echo "== Clang build of the whole tree, in-process tests"
CC=clang CXX=clang++ configure build-clang -DCMAKE_BUILD_TYPE=Release -DORBO_BUILD_BENCHMARKS=ON
ninja -C build-clang
quiet_ctest build-clang.ctest.log --test-dir build-clang -j"$jobs" \
    -L '^(orbo_unit_tests|orbo_thread_tests|orbo_realtime_tests)$'

echo "== Release build, whole suite"
configure build -DCMAKE_BUILD_TYPE=Release
ninja -C build
ctest --test-dir build -j"$jobs" --output-on-failure

if [ "${ORBO_WINDOWS_TESTS:-1}" != 0 ]; then
    echo "== Windows x64 cross-build, tests under Wine"
    scripts/test-windows.sh
fi
