#!/usr/bin/env bash
# The Windows leg of the tests: cross-builds the Windows programs, then on a virtual display
# and in a fresh Wine prefix compares a render of the Windows bundle with one of the Linux
# bundle in build/ (which the Linux suite made), and runs the Windows build's unit, thread,
# real-time, hosting and editor tests.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${ORBO_UNDER_XVFB:-}" ]; then
    for f in build/tools/orbo-render build/tools/orbo-drumloop; do
        [ -x "$f" ] || { echo "$f is missing: the Linux build comes first (./test.sh, ./run.sh)"; exit 1; }
    done
    scripts/build-windows.sh
    exec env ORBO_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1920x1440x24" "$0" "$@"
fi

. scripts/wine-session.sh
start_wine_session "$PWD/build-win/wineprefix" fresh

echo "== Windows module: entry points and imports"
module=build-win/Orbo_artefacts/Release/VST3/Orbo.vst3/Contents/x86_64-win/Orbo.vst3
dump=$(x86_64-w64-mingw32-objdump -p "$module")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<< "$dump" | awk '/^[ \t]*\[ *[0-9]+\]/ { print $NF }' | sort | xargs)
imports=$(sed -n 's/^\s*DLL Name: //p' <<< "$dump" | sort -f | xargs)
echo "exports: $exports"
echo "imports: $imports"
[ "$exports" = "ExitDll GetPluginFactory InitDll" ] || { echo "unexpected exports"; exit 1; }
# Windows' own DLLs only: the C/C++ runtime, threads and libraries are linked in.
system_dlls=" advapi32 comdlg32 dxgi gdi32 imm32 kernel32 msvcrt ole32 oleaut32 shell32 shlwapi user32 version wininet winmm ws2_32 wsock32 "
for dll in $imports; do
    name=$(tr '[:upper:]' '[:lower:]' <<< "${dll%.*}")
    [[ "$system_dlls" == *" $name "* ]] || { echo "imports $dll, which Windows does not ship"; exit 1; }
done

echo "== Windows and Linux bundles on the same input (Reverb mode, probability 1, mutation 0)"
dir=build-win/render-compare
rm -rf "$dir" && mkdir -p "$dir"
build/tools/orbo-drumloop "$dir/loop.wav" --bars 2 > /dev/null
settings=(--param rsEnable=1 --param rsMode=0 --param probability=1 --param mutation=0)
build/tools/orbo-render --plugin build/Orbo_artefacts/Release/VST3/Orbo.vst3 "${settings[@]}" \
    "$dir/loop.wav" "$dir/linux.wav" > /dev/null
wine build-win/tools/orbo-render.exe \
    --plugin "$(winpath build-win/Orbo_artefacts/Release/VST3/Orbo.vst3)" "${settings[@]}" \
    "$(winpath "$dir/loop.wav")" "Z:$PWD/$dir/windows.wav" > /dev/null
python3 scripts/compare-wav.py "$dir/linux.wav" "$dir/windows.wav" 1e-5

echo "== Windows build under Wine: unit, thread, real-time, hosting and editor tests"
ctest --test-dir build-win -j2 --output-on-failure
